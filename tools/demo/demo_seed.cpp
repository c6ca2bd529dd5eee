// Prepares a fresh data folder for the demo before the program first starts
// there: the addresses of the chat client stand-in and of the lottery site
// stand-in, so that the program's first steps (the chat client's auto-start,
// the lottery loop's first backfill) already go to the demo's stand-ins and
// never to the operator's client or a real site.
//
//   APPDATA=<demo folder> zelk_demo_seed <chat client address> <lottery address>
#include <cstdio>

#include <fmt/format.h>

#include "db/database.h"
#include "db/settings.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: APPDATA=<folder> zelk_demo_seed <chat client address> <lottery address>\n");
    return 2;
  }
  const auto path = zelk::db_file_path();
  auto db = zelk::Database::open(path);
  if (!db) {
    fmt::print(stderr, "{}: {}\n", path.string(), db.error().full());
    return 1;
  }
  for (const auto& [key, value] : {std::pair{"orsk_base_url", argv[1]}, std::pair{"lottery_url", argv[2]}}) {
    if (auto saved = zelk::store::set_setting(**db, key, value); !saved) {
      fmt::print(stderr, "{}: {}\n", key, saved.error().full());
      return 1;
    }
  }
  return 0;
}
