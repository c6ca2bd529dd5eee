#include "lib/dispatch.h"

#include "db/database.h"
#include "lib/command_kit.h"
#include "lib/detect.h"
#include "lib/game_commands.h"
#include "lib/room_commands.h"
#include "state/app_state.h"

namespace zelk {

namespace {

using namespace commands;

using Db = StateArg<Database>;
using RoomWxid = Arg<"roomWxid", std::string>;

// Every name is 7 ("db_path") to 25 ("super_admin_score_summary") bytes
// long; anything else is refused before a comparison.
constexpr std::size_t kShortestName = 7;
constexpr std::size_t kLongestName = 25;

// One row per command: its parameters in the order they are taken, which is
// also the order in which the first bad one is reported.
const CommandEntry kCommands[] = {
    // ---- rooms, message log, settings, status ----
    immediate<&get_state, StateArg<AppState>>("get_state"),
    immediate<&detect_paths, StateArg<Detect>>("detect_paths"),
    immediate<&db_path>("db_path"),
    immediate<&get_stats, Db>("get_stats"),
    immediate<&list_rooms, Db>("list_rooms"),
    immediate<&upsert_room, AppArg, Db, Arg<"room", MonitorRoom>>("upsert_room"),
    immediate<&delete_room, AppArg, Db, Arg<"id", std::int64_t>>("delete_room"),
    immediate<&list_raw_message_logs, Db, OptArg<"roomWxid", std::string>, OptArg<"onlyGroup", bool>,
              OptArg<"limit", std::int64_t>>("list_raw_message_logs"),
    immediate<&get_raw_message_log, Db, Arg<"id", std::int64_t>>("get_raw_message_log"),
    immediate<&cleanup_logs, AppArg, Db>("cleanup_logs"),
    immediate<&get_settings, Db>("get_settings"),
    immediate<&save_settings, AppArg, Db, Arg<"settings", AppSettings>>("save_settings"),
    immediate<&get_bill_image_mode, Db>("get_bill_image_mode"),
    immediate<&set_bill_image_mode, Db, Arg<"on", bool>>("set_bill_image_mode"),

    // ---- game configuration and sessions ----
    immediate<&get_game_config, Db, RoomWxid>("get_game_config"),
    immediate<&save_game_config, AppArg, Db, Arg<"config", GameConfig>>("save_game_config"),
    immediate<&get_play_kind, Db, RoomWxid>("get_play_kind"),
    immediate<&set_play_kind, AppArg, Db, RoomWxid, Arg<"kind", std::string>>("set_play_kind"),
    immediate<&resolve_primary_room, Db, RoomWxid>("resolve_primary_room"),
    immediate<&start_game_session, AppArg, Db, RoomWxid>("start_game_session"),
    immediate<&preview_dice_trend, Db, RoomWxid>("preview_dice_trend"),

    // ---- connection ----

    // ---- lottery source ----

    // ---- back-office scores and agent binding ----

    // ---- lottery settings ----

    // ---- players, roles and bets ----

    // ---- scores, archives, statistics and bills ----

    // ---- group list, members and the image picker ----

    // ---- manual lock and draw corrections ----

    // ---- bill and image sending ----
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

bool dispatch_command(const App& app, IpcCall& call) {
  if (call.name.size() < kShortestName || call.name.size() > kLongestName) return false;
  return dispatch_from(kCommands, app, call);
}

}  // namespace zelk
