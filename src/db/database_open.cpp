/*
 * Opens the store in two steps: open_file opens the file and lays the schema, then run_migrations
 * brings it to the current layout, running the win archive's backfill now or leaving it to the
 * caller.
 */
#include <fmt/format.h>

#include "db/database.h"
#include "db/migrations.h"

namespace zelk {

Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& path) {
  return open_migrated(path, WinArchiveTiming::kNow);
}

Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& path, WinArchiveLater) {
  return open_migrated(path, WinArchiveTiming::kLater);
}

Result<std::shared_ptr<Database>> Database::open_migrated(const std::filesystem::path& path,
                                                          WinArchiveTiming win_archive) {
  auto db = open_file(path);
  if (!db) return db;
  // Marked incomplete before the migrations run, so the win archive's reads answer the pending
  // text until the caller's backfill calls set_win_archive_complete.
  if (win_archive == WinArchiveTiming::kLater) (*db)->win_archive_complete_ = false;
  if (auto migrated = run_migrations(**db, win_archive); !migrated) {
    // A failed migration answers its error with the file's path added as context.
    return std::move(migrated).error().context(fmt::format("open db {}", path.string()));
  }
  return db;
}

}  // namespace zelk
