// Writes settings into the store of the program before it starts, so that a
// browser test can point it at its stand-ins (and away from the network):
//
//   zelk_seed_settings orsk_base_url=http://127.0.0.1:4711 lottery_url=...
//
// The store is the one the program opens itself: db_file_path(), which
// follows APPDATA.
#include <cstdio>
#include <string_view>

#include "db/database.h"
#include "db/settings.h"

int main(int argc, char** argv) {
  auto db = zelk::Database::open(zelk::db_file_path());
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().full().c_str());
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      std::fprintf(stderr, "not key=value: %s\n", argv[i]);
      return 2;
    }
    if (auto stored = zelk::store::set_setting(**db, arg.substr(0, eq), arg.substr(eq + 1)); !stored) {
      std::fprintf(stderr, "%s\n", stored.error().full().c_str());
      return 1;
    }
  }
  return 0;
}
