#include <cstdio>

#include <fmt/format.h>

#include "db/database.h"

int main() {
  const auto path = zelk::db_file_path();
  auto db = zelk::Database::open(path);
  if (!db) {
    fmt::print(stderr, "数据库打不开: {}\n", db.error().full());
    return 1;
  }
  fmt::print("{}\n", path.string());
  return 0;
}
