/*
 * Command bodies for monitored groups, the raw message log, settings and status, mostly one store
 * call each, with data:changed after a successful change. The bill image mode is a
 * read-modify-write of the whole settings record, and detect_paths copies the detected paths under
 * the Detect mutex.
 */
#include "lib/room_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/monitor_rooms.h"
#include "db/raw_log.h"
#include "db/settings.h"
#include "lib/detect.h"
#include "lib/page_events.h"
#include "platform/app.h"
#include "state/app_state.h"
#include "util/text.h"
#include "util/utf8_lossy.h"

namespace zelk {

namespace {

constexpr std::int64_t kDefaultRawLogLimit = 160;

}  // namespace

Result<std::vector<MonitorRoom>> list_rooms(Database& db) { return store::list_rooms(db); }

Result<MonitorRoom> upsert_room(const App& app, Database& db, MonitorRoom room) {
  auto stored = store::upsert_room(db, room);
  if (stored) emit_data_changed(app);
  return stored;
}

Result<void> delete_room(const App& app, Database& db, std::int64_t id) {
  auto done = store::delete_room(db, id);
  if (done) emit_data_changed(app);
  return done;
}

Result<MonitorStats> get_stats(Database& db) { return store::stats(db); }

Result<std::vector<RawMessageLog>> list_raw_message_logs(Database& db, std::optional<std::string> room_wxid,
                                                         std::optional<bool> only_group,
                                                         std::optional<std::int64_t> limit) {
  std::optional<std::string_view> room;
  // Only a non-blank id filters, and it is trimmed first: "  " lists every group, and " g1 " lists
  // g1.
  if (room_wxid && !is_blank(*room_wxid)) room = trim(*room_wxid);
  return store::list_raw_logs(db, room, only_group.value_or(true), limit.value_or(kDefaultRawLogLimit));
}

Result<std::optional<RawMessageLog>> get_raw_message_log(Database& db, std::int64_t id) { return store::get_raw_log(db, id); }

Result<std::int64_t> cleanup_logs(const App& app, Database& db) {
  auto deleted = store::clear_raw_logs(db);
  // A failed clear logs nothing and sends no event; on success the count of deleted rows is both
  // logged and answered.
  if (!deleted) return deleted;
  emit_log(app, "ok", fmt::format("已清理消息日志 {} 条", *deleted));
  emit_data_changed(app);
  return deleted;
}

Result<AppSettings> get_settings(Database& db) { return store::load_settings(db); }

Result<void> save_settings(const App& app, Database& db, AppSettings settings) {
  auto saved = store::save_settings(db, settings);
  if (saved) emit_data_changed(app);
  return saved;
}

Result<bool> get_bill_image_mode(Database& db) {
  auto settings = store::load_settings(db);
  return settings ? settings->bill_as_image : false;  // unreadable settings: text bills
}

Result<bool> set_bill_image_mode(Database& db, bool on) {
  auto settings = store::load_settings(db);
  // A read failure stops before anything is written.
  if (!settings) return settings.error();
  settings->bill_as_image = on;
  // Saving the whole record as it was read keeps every other setting unchanged.
  if (auto saved = store::save_settings(db, *settings); !saved) return saved.error();
  return on;
}

Result<DetectedPaths> detect_paths(Detect& detect) {
  DetectedPaths paths;
  {
    // The lock covers only the two copies; the database path needs no shared state.
    std::lock_guard hold(detect.mu);
    paths.marlo_path = detect.marlo_path;
    paths.dll_path = detect.dll_path;
  }
  paths.db_path = to_utf8_lossy(db_file_path().string());
  return paths;
}

Result<std::string> db_path() { return ok_text(to_utf8_lossy(db_file_path().string())); }

Result<BotStatus> get_state(AppState& state) { return state.snapshot(); }

}  // namespace zelk
