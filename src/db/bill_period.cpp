/*
 * Starts a room's bill period at a given moment with one UPDATE, run while holding the database's
 * lock.
 */
#include "db/bill_period.h"

#include <string>

#include <SQLiteCpp/Statement.h>

#include "db/database.h"
#include "util/text.h"

namespace zelk {

Result<void> set_bill_start_time_at(Database& db, std::string_view room_wxid, std::int64_t at) {
  const std::string room = trimmed(room_wxid);
  return db.with_lock([&](Locked& l) -> Result<void> {
    // Parameter ?1 fills both columns, so update_time always equals bill_start_time after this
    // statement.
    auto& u = l.prepare("UPDATE game_configs SET bill_start_time=?1, update_time=?1 WHERE room_wxid=?2");
    u.bind(1, at);
    u.bind(2, room);
    u.exec();
    return {};
  });
}

}  // namespace zelk
