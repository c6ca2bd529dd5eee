#include "db/migrations.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "db/database.h"
#include "db/settings.h"

namespace zelk {

namespace {

constexpr const char* kFlagLockBefore40 = "migration_lock_before_sec_40";
constexpr const char* kFlagDrawsLotCode = "migration_lottery_draws_lot_code";

bool flag_set(Locked& locked, const char* flag) {
  auto& q = locked.prepare("SELECT value FROM settings WHERE key=?1");
  q.bind(1, flag);
  return q.executeStep() && q.getColumn(0).getString() == "true";
}

void set_flag(Locked& locked, const char* flag) {
  auto& q = locked.prepare("INSERT OR REPLACE INTO settings(key, value) VALUES(?1, 'true')");
  q.bind(1, flag);
  q.exec();
}

// Game configurations: the one-time lock-lead change and the lottery code in
// the draw key.
Result<void> migrate_game_configs_and_draws(Locked& locked) {
  if (!flag_set(locked, kFlagLockBefore40)) {
    locked.exec("UPDATE game_configs SET lock_before_sec=40 WHERE lock_before_sec=30");
    set_flag(locked, kFlagLockBefore40);
  }
  if (!flag_set(locked, kFlagDrawsLotCode)) {
    set_flag(locked, kFlagDrawsLotCode);
  }
  // Not in the schema batch: an old file gains lot_code only above.
  locked.exec("CREATE INDEX IF NOT EXISTS idx_lottery_draws_time ON lottery_draws(lot_code, draw_time DESC)");
  return {};
}

}  // namespace

Result<void> run_migrations(Database& db) {
  if (auto r = db.with_lock(migrate_game_configs_and_draws); !r) return r;
  // Secrets that an older file kept in plain text are sealed once found.
  if (auto r = db.with_lock([](Locked& l) -> Result<void> {
        seal_plain_secrets(l);
        return {};
      });
      !r) {
    return r;
  }
  // No link between rooms survives a restart.
  return db.with_lock([](Locked& locked) -> Result<void> {
    locked.exec("UPDATE game_configs SET linked_room='' WHERE linked_room<>''");
    return {};
  });
}

}  // namespace zelk
