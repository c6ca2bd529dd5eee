/*
 * Command bodies for one game room's players, roles, bets and rounds, each forwarding to one store
 * call and passing its Result back unchanged. Changes go through changed_if_ok, so data:changed
 * follows only a successful store. Deleting a room's game takes more steps: it reads the game's
 * rooms, deletes and collects the refunds, signals the page, and then hands the chat announcements
 * to a spawned coroutine.
 */
#include "lib/player_commands.h"

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "db/bets.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/players.h"
#include "db/roles.h"
#include "db/rounds.h"
#include "handler/rounds/given_back.h"
#include "handler/handler_ctx.h"
#include "handler/rounds/round_flow.h"
#include "lib/page_events.h"
#include "platform/app.h"
#include "util/text.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

namespace {

constexpr std::int64_t kDefaultRoundLimit = 30;

// Passes the store's answer on, telling the page to reload after a success.
template <class T>
Result<T> changed_if_ok(const App& app, Result<T> stored) {
  // A failed store sends nothing, so the page keeps showing what is still stored.
  if (stored) emit_data_changed(app);
  return stored;
}

using RoleSetter = Result<void> (*)(Database&, std::string_view, std::string_view, bool);

// The one body of every role switch.
Result<void> switch_role(const App& app, Database& db, RoleSetter setter, const std::string& room_wxid,
                         const std::string& player_wxid, bool on) {
  // The switches differ only in the store setter, which takes the room, the player and the new
  // flag.
  return changed_if_ok(app, setter(db, room_wxid, player_wxid, on));
}

// Takes its arguments by value because it runs after the command has returned. Each refund is
// awaited before the next one starts, so the announcements arrive in the refunds' order.
boost::asio::awaitable<void> tell_refunds(RoundFlow flow, std::vector<std::string> rooms,
                                          std::vector<RoundRefund> refunds) {
  for (const RoundRefund& refund : refunds) {
    // A boost::asio::awaitable is move-only and is awaited as an rvalue.
    auto telling = tell_given_back(flow, rooms, refund.round_no, refund.amount);
    co_await std::move(telling);
  }
}

}  // namespace

Result<std::vector<GamePlayer>> list_game_players(Database& db, std::string room_wxid) {
  return store::list_players(db, room_wxid);
}

Result<GamePlayer> add_game_player(const App& app, Database& db, std::string room_wxid, std::string player_wxid,
                                   std::string player_name) {
  return changed_if_ok(app, store::ensure_player(db, room_wxid, player_wxid, one_line_name(player_name)));
}

Result<void> delete_game_player(const App& app, Database& db, std::string room_wxid, std::string player_wxid) {
  return changed_if_ok(app, store::delete_player(db, room_wxid, player_wxid));
}

Result<void> set_player_admin(const App& app, Database& db, std::string room_wxid, std::string player_wxid,
                              bool on) {
  return switch_role(app, db, &store::set_player_admin, room_wxid, player_wxid, on);
}

Result<void> set_player_shill(const App& app, Database& db, std::string room_wxid, std::string player_wxid,
                              bool on) {
  return switch_role(app, db, &store::set_player_shill, room_wxid, player_wxid, on);
}

Result<void> set_player_bet_banned(const App& app, Database& db, std::string room_wxid, std::string player_wxid,
                                   bool on) {
  return switch_role(app, db, &store::set_player_bet_banned, room_wxid, player_wxid, on);
}

Result<void> set_player_draw_admin(const App& app, Database& db, std::string room_wxid, std::string player_wxid,
                                   bool on) {
  return switch_role(app, db, &store::set_player_draw_admin, room_wxid, player_wxid, on);
}

Result<void> set_player_chief_admin(const App& app, Database& db, std::string room_wxid,
                                    std::string player_wxid, bool on) {
  return switch_role(app, db, &store::set_player_chief_admin, room_wxid, player_wxid, on);
}

Result<void> set_player_super_admin(const App& app, Database& db, std::string room_wxid,
                                    std::string player_wxid, bool on) {
  return switch_role(app, db, &store::set_player_super_admin, room_wxid, player_wxid, on);
}

Result<void> reset_game_player_stats(const App& app, Database& db, std::string room_wxid,
                                     std::string player_wxid) {
  return changed_if_ok(app, store::reset_player_stats(db, room_wxid, player_wxid));
}

Result<void> clear_all_game_stats(const App& app, Database& db, std::string room_wxid) {
  auto cleared = store::clear_all_game_stats(db, room_wxid);
  // On failure neither the log line nor data:changed goes out.
  if (!cleared) return cleared;
  emit_log(app, "ok", "已一键清空账单（流水/输赢/局数/开奖与上下分记录），余额已保留");
  emit_data_changed(app);
  return cleared;
}

Result<void> delete_game_room_data(const HandlerCtx& ctx, std::string room_wxid) {
  // Read first: once the configuration is gone the game's links are too.
  std::vector<std::string> rooms = store::game_rooms(*ctx.db, room_wxid);
  // Answers the refunds, each with its round_no and amount.
  auto given_back = store::delete_game_room_data(*ctx.db, room_wxid);
  // A failed deletion returns before any event or chat message.
  if (!given_back) return given_back.error();
  // The page is told before the chat task starts, so its reload never waits on the announcements.
  emit_data_changed(ctx.app);

  // The players learn where their stakes went. On a task of its own, so the
  // page's answer never waits on the chat.
  std::erase_if(*given_back, [](const RoundRefund& r) { return !(r.amount > 0); });
  // With nothing left to announce, no task is spawned.
  if (given_back->empty()) return {};
  // The round flow, the rooms and the refunds are captured into the task, so it needs nothing from
  // this call once the call returns.
  ctx.app.spawn("given_back", [flow = real_round_flow(ctx), rooms = std::move(rooms),
                           refunds = std::move(*given_back)] { return tell_refunds(flow, rooms, refunds); });
  return {};
}

Result<std::vector<GameBet>> list_game_bets(Database& db, std::string room_wxid) {
  return store::current_round_bets(db, room_wxid);
}

Result<double> clear_current_game_bets(const App& app, Database& db, std::string room_wxid) {
  return changed_if_ok(app, store::clear_current_bets(db, room_wxid));
}

Result<std::vector<GameRound>> list_game_rounds(Database& db, std::string room_wxid,
                                                std::optional<std::int64_t> limit) {
  // A limit that is given explicitly is passed through as is, with no check here.
  return store::list_rounds(db, room_wxid, limit.value_or(kDefaultRoundLimit));
}

}  // namespace zelk
