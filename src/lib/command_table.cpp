/*
 * Holds the fixed table of every command the page can call and routes each call to its row. Each
 * row of kCommands comes from immediate or task in command_kit.h, which joins a body function to
 * its parameter kinds and stores a runner built for exactly that list. Db and RoomWxid are
 * shorthands for the shared database and the required "roomWxid" text argument that many rows
 * repeat. dispatch_command first filters on name length, then hands the call to dispatch_from,
 * which looks for a row whose whole name matches and runs that row's runner. command_table exposes
 * the same array, so any listing of commands and the dispatcher see the same rows.
 */
#include "lib/dispatch.h"

#include "db/database.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "db/settings.h"
#include "lib/avatar_commands.h"
#include "lib/backoffice_score_commands.h"
#include "lib/bill_commands.h"
#include "lib/bill_send_commands.h"
#include "lib/command_kit.h"
#include "lib/connection_commands.h"
#include "lib/detect.h"
#include "lib/game_commands.h"
#include "lib/group_commands.h"
#include "lib/image_picker_commands.h"
#include "lib/lock_commands.h"
#include "lib/lottery_setting_commands.h"
#include "lib/lottery_source_commands.h"
#include "lib/player_commands.h"
#include "lib/room_commands.h"
#include "lib/score_book_commands.h"
#include "listener/listener_guard.h"
#include "lottery/lottery_client.h"
#include "state/app_state.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

namespace {

using namespace commands;

using Db = StateArg<Database>;
using RoomWxid = Arg<"roomWxid", std::string>;

// Every name is 7 ("db_path") to 25 ("super_admin_score_summary") bytes
// long; anything else is refused before a comparison.
constexpr std::size_t kShortestName = 7;
// Both bounds must cover every name in kCommands. A new row whose name is shorter than 7 or longer
// than 25 bytes would be refused by dispatch_command as unknown even though the row exists, and
// nothing at build time reports it. Widen these constants together with such a row.
constexpr std::size_t kLongestName = 25;

// One row per command: its parameters in the order they are taken, which is
// also the order in which the first bad one is reported.
const CommandEntry kCommands[] = {
    // ---- rooms, message log, settings, status ----
    immediate<&get_state, StateArg<AppState>>("get_state"),
    immediate<&detect_paths, StateArg<Detect>>("detect_paths"),
    immediate<&db_path>("db_path"),
    task<&cached_avatar, StateArg<AvatarCache>, Arg<"url", std::string>, OptArg<"refresh", bool>>("cached_avatar"),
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
    task<&preview_dice_trend, Db, RoomWxid>("preview_dice_trend"),

    // ---- connection ----
    task<&connect_orsk, CtxArg, StateArg<ListenerGuard>, OptArg<"account", std::string>,
         OptArg<"password", std::string>>("connect_orsk"),
    task<&kesp_login, AppArg, Db>("kesp_login"),
    task<&stop_bot, AppArg, StateArg<AppState>, StateArg<ListenerGuard>, StateArg<WxApiClient>>("stop_bot"),

    // ---- lottery source ----
    task<&set_lottery_url, AppArg, Db, StateArg<LotteryClient>, Arg<"url", std::string>>("set_lottery_url"),
    task<&check_lottery_source, AppArg, StateArg<LotteryClient>>("check_lottery_source"),

    // ---- back-office scores and agent binding ----
    task<&adjust_game_score, AppArg, Db, StateArg<WxApiClient>, RoomWxid, Arg<"playerWxid", std::string>,
         Arg<"playerName", std::string>, Arg<"delta", double>>("adjust_game_score"),
    task<&bind_player_agent, AppArg, Db, RoomWxid, Arg<"playerWxid", std::string>, Arg<"agentId", std::string>,
         Arg<"agentName", std::string>>("bind_player_agent"),

    // ---- lottery settings ----
    immediate<&get_lottery_url, Db>("get_lottery_url"),
    immediate<&get_lottery_token, Db>("get_lottery_token"),
    immediate<&set_lottery_token, AppArg, Db, StateArg<LotteryClient>, Arg<"token", std::string>>(
        "set_lottery_token"),
    immediate<&get_lottery_state, StateArg<LotteryClient>>("get_lottery_state"),
    immediate<&list_draws, Db, StateArg<LotteryClient>, OptArg<"limit", std::int64_t>>("list_draws"),
    immediate<&get_lottery_lock_sec, Db, StateArg<LotteryClient>, Arg<"code", std::int64_t>,
              OptArg<"roomWxid", std::string>>("get_lottery_lock_sec"),
    immediate<&set_lottery_lock_sec, AppArg, Db, Arg<"code", std::int64_t>, Arg<"secs", std::int64_t>>(
        "set_lottery_lock_sec"),

    // ---- players, roles and bets ----
    immediate<&list_game_players, Db, RoomWxid>("list_game_players"),
    immediate<&add_game_player, AppArg, Db, RoomWxid, Arg<"playerWxid", std::string>,
              Arg<"playerName", std::string>>("add_game_player"),
    immediate<&delete_game_player, AppArg, Db, RoomWxid, Arg<"playerWxid", std::string>>("delete_game_player"),
    immediate<&set_player_admin, AppArg, Db, RoomWxid, Arg<"playerWxid", std::string>, Arg<"isAdmin", bool>>(
        "set_player_admin"),
    immediate<&set_player_bet_banned, AppArg, Db, RoomWxid, Arg<"playerWxid", std::string>, Arg<"banned", bool>>(
        "set_player_bet_banned"),
    immediate<&set_player_shill, AppArg, Db, RoomWxid, Arg<"playerWxid", std::string>, Arg<"shill", bool>>(
        "set_player_shill"),
    immediate<&set_player_draw_admin, AppArg, Db, RoomWxid, Arg<"playerWxid", std::string>,
              Arg<"isDrawAdmin", bool>>("set_player_draw_admin"),
    immediate<&set_player_super_admin, AppArg, Db, RoomWxid, Arg<"playerWxid", std::string>,
              Arg<"isSuperAdmin", bool>>("set_player_super_admin"),
    immediate<&set_player_chief_admin, AppArg, Db, RoomWxid, Arg<"playerWxid", std::string>,
              Arg<"isChiefAdmin", bool>>("set_player_chief_admin"),
    immediate<&reset_game_player_stats, AppArg, Db, RoomWxid, Arg<"playerWxid", std::string>>(
        "reset_game_player_stats"),
    immediate<&clear_all_game_stats, AppArg, Db, RoomWxid>("clear_all_game_stats"),
    immediate<&delete_game_room_data, CtxArg, RoomWxid>("delete_game_room_data"),
    immediate<&list_game_bets, Db, RoomWxid>("list_game_bets"),
    immediate<&clear_current_game_bets, AppArg, Db, RoomWxid>("clear_current_game_bets"),
    immediate<&list_game_rounds, Db, RoomWxid, OptArg<"limit", std::int64_t>>("list_game_rounds"),

    // ---- scores, archives, statistics and bills ----
    immediate<&list_game_score_records, Db, RoomWxid, OptArg<"targetWxid", std::string>,
              OptArg<"operatorWxid", std::string>, OptArg<"sinceTs", std::int64_t>, OptArg<"untilTs", std::int64_t>,
              OptArg<"limit", std::int64_t>>("list_game_score_records"),
    immediate<&list_score_archive, Db, RoomWxid, OptArg<"targetWxid", std::string>,
              OptArg<"operatorWxid", std::string>, OptArg<"sinceTs", std::int64_t>, OptArg<"untilTs", std::int64_t>,
              OptArg<"limit", std::int64_t>>("list_score_archive"),
    immediate<&list_win_archive, Db, RoomWxid, OptArg<"playerWxid", std::string>, OptArg<"limit", std::int64_t>>(
        "list_win_archive"),
    immediate<&clear_game_score_records, AppArg, Db, RoomWxid, OptArg<"sinceTs", std::int64_t>,
              OptArg<"untilTs", std::int64_t>>("clear_game_score_records"),
    immediate<&player_lifetime_stats, Db, RoomWxid>("player_lifetime_stats"),
    immediate<&list_player_bet_records, Db, RoomWxid, Arg<"playerWxid", std::string>, OptArg<"limit", std::int64_t>>(
        "list_player_bet_records"),
    immediate<&agent_member_stats, Db, RoomWxid, Arg<"agentWxid", std::string>, OptArg<"sinceTs", std::int64_t>,
              OptArg<"untilTs", std::int64_t>>("agent_member_stats"),
    immediate<&agent_tree_member_stats, Db, RoomWxid, Arg<"agentWxid", std::string>, OptArg<"sinceTs", std::int64_t>,
              OptArg<"untilTs", std::int64_t>>("agent_tree_member_stats"),
    immediate<&super_admin_score_summary, Db, RoomWxid, OptArg<"sinceTs", std::int64_t>,
              OptArg<"untilTs", std::int64_t>>("super_admin_score_summary"),
    immediate<&open_bill, AppArg, Db, RoomWxid>("open_bill"),
    immediate<&open_bill, AppArg, Db, RoomWxid>("clear_bill"),
    immediate<&get_bill_preview, Db, RoomWxid, OptArg<"sinceTs", std::int64_t>, OptArg<"untilTs", std::int64_t>>(
        "get_bill_preview"),
    // The handle shows the workbook's folder; it never fails to be taken.
    immediate<&export_bill_xlsx_only, AppArg, Db, RoomWxid>("export_bill_xlsx_only"),

    // ---- group list, members and the image picker ----
    task<&fetch_joined_groups, AppArg, Db, StateArg<WxApiClient>>("fetch_joined_groups"),
    task<&refresh_game_members, AppArg, Db, StateArg<WxApiClient>, RoomWxid>("refresh_game_members"),
    task<&pick_image_file>("pick_image_file"),

    // ---- manual lock and draw corrections ----
    task<&manual_lock_betting, CtxArg, RoomWxid>("manual_lock_betting"),
    task<&edit_last_draw, CtxArg, RoomWxid, Arg<"label", std::string>>("edit_last_draw"),

    // ---- bill and image sending ----
    task<&send_bill_image, AppArg, Db, StateArg<WxApiClient>, RoomWxid>("send_bill_image"),
    task<&close_bill, AppArg, Db, StateArg<WxApiClient>, RoomWxid, OptArg<"sendToGroup", bool>>("close_bill"),
    task<&test_send_trend_image, AppArg, Db, StateArg<WxApiClient>, StateArg<LotteryClient>, RoomWxid>(
        "test_send_trend_image"),
};

}  // namespace

// The array has static storage, so the span stays valid for the whole run. Walking it yields every
// command's name, kind and runner in the order the rows are written above, with no copy made.
std::span<const CommandEntry> command_table() { return kCommands; }

// Returns false for a name the table does not hold, and `call` is left as it was so the caller can
// still answer it. Returns true once a row's runner has taken the call; both run_immediate and
// run_task move it out of `call`. `ctx` goes unchanged to each parameter's take step. A shared
// state that was never registered therefore makes that call reply with an "invalid args" error
// instead of a false return. Immediate rows have replied before this returns; task rows reply
// later from the spawned task.
bool dispatch_command(const HandlerCtx& ctx, IpcCall& call) {
  // A cheap length test before any string comparison. "ping" (4 bytes) or a 40-byte name returns
  // false at once, while "get_state" (9 bytes) passes on to the table lookup. The bounds only
  // reject names; passing them does not mean the name exists.
  if (call.name.size() < kShortestName || call.name.size() > kLongestName) return false;
  // Names must match as exact bytes and as a whole. "Get_State" or "get_state " with a trailing
  // space therefore misses every row and also returns false, with no reply sent.
  return dispatch_from(kCommands, ctx, call);
}

}  // namespace zelk
