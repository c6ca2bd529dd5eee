#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/monitor_rooms.h"
#include "db/raw_log.h"
#include "db/settings.h"
#include "lib/result_records.h"
#include "state/bot_status.h"
#include "util/error.h"

namespace zelk {

class App;
class AppState;
class Database;
struct Detect;

// The page's monitored groups, message log, settings and status: immediate
// command bodies (see command_kit.h). Each is one store operation; a failure
// answers the store error's own message and sends no event. The commands
// that store a change send "data:changed" ({}) after it.

[[nodiscard]] Result<std::vector<MonitorRoom>> list_rooms(Database& db);
// Adds (id below 1) or rewrites a monitored group; answers it as stored.
[[nodiscard]] Result<MonitorRoom> upsert_room(const App& app, Database& db, MonitorRoom room);
// An id that no row has is no failure, and still sends "data:changed".
[[nodiscard]] Result<void> delete_room(const App& app, Database& db, std::int64_t id);
[[nodiscard]] Result<MonitorStats> get_stats(Database& db);

// `room_wxid` blank or none: every group; `only_group` none: true; `limit`
// none: 160 (the store clamps it to 1..1000). Newest first.
[[nodiscard]] Result<std::vector<RawMessageLog>> list_raw_message_logs(Database& db,
                                                                       std::optional<std::string> room_wxid,
                                                                       std::optional<bool> only_group,
                                                                       std::optional<std::int64_t> limit);
// None (answered null) when no row has the id.
[[nodiscard]] Result<std::optional<RawMessageLog>> get_raw_message_log(Database& db, std::int64_t id);
// Deletes the whole raw message log; logs "已清理消息日志 {} 条" at "ok",
// then sends "data:changed"; answers the number of rows deleted.
[[nodiscard]] Result<std::int64_t> cleanup_logs(const App& app, Database& db);

[[nodiscard]] Result<AppSettings> get_settings(Database& db);
[[nodiscard]] Result<void> save_settings(const App& app, Database& db, AppSettings settings);
// bill_as_image; false when the settings cannot be read. Never fails.
[[nodiscard]] Result<bool> get_bill_image_mode(Database& db);
// Rewrites every setting as read with bill_as_image set to `on`; answers
// `on`. Sends no event.
[[nodiscard]] Result<bool> set_bill_image_mode(Database& db, bool on);

// Never fail.
[[nodiscard]] Result<DetectedPaths> detect_paths(Detect& detect);
// The database file's path, not valid Unicode replaced by U+FFFD.
[[nodiscard]] Result<std::string> db_path();
[[nodiscard]] Result<BotStatus> get_state(AppState& state);

}  // namespace zelk
