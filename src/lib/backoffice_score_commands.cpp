#include "lib/backoffice_score_commands.h"

#include <cmath>

#include <fmt/format.h>

#include "db/database.h"
#include "db/game_config.h"
#include "db/players.h"
#include "db/roles.h"
#include "db/score_transfer.h"
#include "handler/sends/group_send_queue.h"
#include "handler/rounds/round_flow.h"
#include "lib/page_events.h"
#include "util/text.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

namespace {

// Who a back-office move is recorded as; the super administrator's score
// summary selects the moves by this id.
constexpr const char* kOperatorId = "super_admin";
constexpr const char* kOperatorName = "超级管理员";
constexpr const char* kSource = "后台";

// The notice of a stored move, mentioning the player; without the mention
// when the client refuses that.
boost::asio::awaitable<void> tell_move(std::shared_ptr<WxApiClient> wx, std::string group, std::string player_wxid,
                                       std::string notice) {
  auto mention = wx->send_at_text(group, std::move(player_wxid), notice);
  auto mentioned = co_await std::move(mention);
  if (mentioned) co_return;
  auto plain = wx->send_text(std::move(group), std::move(notice));
  (void)co_await std::move(plain);  // the move is stored; a lost notice is not the page's failure
}

}  // namespace

boost::asio::awaitable<Result<void>> adjust_game_score(App app, std::shared_ptr<Database> db,
                                                       std::shared_ptr<WxApiClient> wx, std::string room_wxid,
                                                       std::string player_wxid, std::string player_name,
                                                       double delta) {
  // Refused here as well as in the store: an infinite or NaN move must never
  // reach a balance, whatever the store does.
  if (!std::isfinite(delta)) co_return Error(kInvalidScoreAmount);
  player_name = one_line_name(player_name);
  if (auto moved = store::adjust_score(*db, room_wxid, player_wxid, player_name, delta, kOperatorId, kOperatorName, kSource);
      !moved) {
    co_return Error(moved.error().to_string());
  }
  emit_data_changed(app);
  if (delta == 0 || !wx->is_connected()) co_return Result<void>();

  const std::string group = base_room_id(room_wxid);
  // Read after the move, as a separate call: a failed read shows 0 rather
  // than hiding a move that was stored.
  const auto score = store::player_score(*db, room_wxid, player_wxid);
  const double balance = score ? *score : 0.0;
  const std::string& shown = is_blank(player_name) ? player_wxid : player_name;
  std::string notice =
      fmt::format("@{} 已{}{:.0f} 分，余额 {:.0f}", shown, delta > 0 ? "上" : "下", std::fabs(delta), balance);

  // Queued behind the group's other texts: the page is answered now, not
  // when a slow client has taken the notice.
  GroupSendQueue::Send send;
  send.job = [wx, group, player_wxid, notice]() { return tell_move(wx, group, player_wxid, notice); };
  app.state<RoundFlowShares>()->sends->push(app, group, std::move(send));
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> bind_player_agent(App app, std::shared_ptr<Database> db, std::string room_wxid,
                                                       std::string player_wxid, std::string agent_id,
                                                       std::string agent_name) {
  if (auto bound = store::bind_player_agent(*db, room_wxid, player_wxid, agent_id, agent_name); !bound) {
    co_return Error(bound.error().to_string());
  }
  emit_data_changed(app);
  co_return Result<void>();
}

}  // namespace zelk
