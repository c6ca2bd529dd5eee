#include "handler/rounds/round_announce.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "db/game_config.h"
#include "db/rounds.h"
#include "db/settings.h"
#include "handler/bot_log.h"
#include "handler/rounds/bill_send.h"
#include "handler/rounds/draw_texts.h"
#include "handler/rounds/given_back.h"
#include "handler/sends/render_tasks.h"
#include "handler/sends/send_paths.h"
#include "handler/rounds/trend_send.h"
#include "lottery/draw_history.h"
#include "handler/rounds/void_announce.h"
#include "handler/rounds/void_store.h"
#include "result_image/bill_text.h"
#include "result_image/round_rows.h"
#include "runtime/semaphore.h"
#include "runtime/sleeper.h"
#include "util/text.h"

namespace zelk {

namespace {

DrawDisplay display_of(Database& db, const std::string& game_room, bool sum_mode) {
  return draw_display_for(store::play_kind(db, game_room), sum_mode);
}

// The round bill images of one game room, in order, each drawn when the
// bill sender takes it; none when they cannot be drawn (the text goes
// instead, as the bill sender decides).
boost::asio::awaitable<BillImageSource> round_bill_images(GameRound round, std::vector<RoundResultLine> lines,
                                                          DrawDisplay display, std::shared_ptr<Semaphore> draws) {
  auto task = round_bill_table_task(std::move(round), std::move(lines), display);
  TableTaskResult table = co_await std::move(task);
  if (!table || !*table) co_return BillImageSource();
  co_return table_images_on_pool(std::move(**table), std::move(draws));
}

ToldBefore heard_in(const HeardBefore& heard, const std::string& game_room) {
  const auto found = heard.find(game_room);
  return found == heard.end() ? ToldBefore{} : found->second;
}

// With send_images on: the trend charts of `room` its play kind shows
// (shown_pairs), odd/even first; `before_last_send` (when given) is called
// right before the last of them is handed to the send path.
boost::asio::awaitable<void> send_trend_after_round(HandlerCtx ctx, std::string room, bool sum_mode,
                                                    std::function<void()> before_last_send) {
  auto settings = store::load_settings(*ctx.db);
  if (!settings || !settings->send_images) co_return;
  const ShownPairs shown = shown_pairs(store::play_kind(*ctx.db, room));
  std::vector<bool> charts;  // the big/small flag of each chart, in order
  if (shown.odd_even) charts.push_back(false);
  if (shown.big_small) charts.push_back(true);
  for (std::size_t i = 0; i < charts.size(); ++i) {
    std::function<void()> hook;
    if (i + 1 == charts.size()) hook = before_last_send;
    auto chart = send_trend_chart(ctx, room, sum_mode, charts[i], std::move(hook));
    co_await std::move(chart);
  }
}

// One game room's trend charts of the draw `issue`, marked told once the
// last is handed on, or when there was none to send.
boost::asio::awaitable<void> trend_then_mark(HandlerCtx ctx, std::shared_ptr<ToldMarkWriter> told,
                                             std::string game_room, std::int64_t issue, bool sum_mode) {
  std::shared_ptr<Database> db = ctx.db;
  const App app = ctx.app;
  auto trend = send_trend_after_round(ctx, game_room, sum_mode, [db, app, told, game_room, issue] {
    told->mark(*db, app, game_room, ToldPart::kTrend, issue);
  });
  co_await std::move(trend);
  told->mark(*db, app, game_room, ToldPart::kTrend, issue);
}

// One game room's draw text of `issue`, tried until it goes out and then
// marked told, and its pause.
boost::asio::awaitable<void> draw_text_then_pause(HandlerCtx ctx, std::shared_ptr<SendRetry> retry,
                                                  std::shared_ptr<ToldMarkWriter> told, std::string game_room,
                                                  std::string text, std::int64_t issue,
                                                  std::shared_ptr<Sleeper> sleeper) {
  auto send = send_room_text_lasting(ctx, std::move(retry), game_room, std::move(text),
                                     SendTag{SendKind::kDrawResult, issue, {}});
  const bool sent = co_await std::move(send);
  if (sent) told->mark(*ctx.db, ctx.app, game_room, ToldPart::kResult, issue);
  co_await sleeper->sleep_for(kDrawPause);
}

// The trend charts of one game room after the draw of `issue`, queued on
// their own: a chart the next draw's replaces is not sent late.
boost::asio::awaitable<void> queue_trend(RoundFlow flow, std::string game_room, bool sum_mode, std::int64_t issue) {
  const HandlerCtx& ctx = flow.ctx;
  auto queued = queue_send(
      flow, game_room,
      [ctx, told = flow.told, game_room, sum_mode, issue]() {
        return trend_then_mark(ctx, told, game_room, issue, sum_mode);
      },
      SendTag{SendKind::kTrendChart, issue, {}});
  co_await std::move(queued);
}

// The round and the result lines one game room's bill images show, and
// the flow's permits they are drawn under.
struct DrawnBill {
  GameRound round;
  std::vector<RoundResultLine> lines;
  std::shared_ptr<Semaphore> draws;
};

// One game room's round bill of `issue` (its images drawn as they go when
// `drawn` is given), the draw announcement, each tried until it goes out,
// then marked told, and followed by kDrawPause; a part not given was told
// before.
boost::asio::awaitable<void> bill_then_announcement(HandlerCtx ctx, std::shared_ptr<SendRetry> retry,
                                                    std::shared_ptr<ToldMarkWriter> told, std::string game_room, std::int64_t issue,
                                                    std::optional<std::string> bill, std::optional<DrawnBill> drawn,
                                                    DrawDisplay display, std::optional<std::string> announcement,
                                                    std::shared_ptr<Sleeper> sleeper) {
  if (bill) {
    BillImageSource images;
    if (drawn) {
      auto rendering =
          round_bill_images(std::move(drawn->round), std::move(drawn->lines), display, std::move(drawn->draws));
      images = co_await std::move(rendering);
    }
    auto bill_send = send_bill_until_sent(ctx, retry, SendTag{SendKind::kRoundBill, issue, {}}, game_room,
                                          std::move(*bill), std::move(images), sleeper);
    const bool sent = co_await std::move(bill_send);
    if (sent) told->mark(*ctx.db, ctx.app, game_room, ToldPart::kBill, issue);
    co_await sleeper->sleep_for(kDrawPause);
  }
  if (announcement) {
    auto send = send_room_text_lasting(ctx, std::move(retry), game_room, std::move(*announcement),
                                       SendTag{SendKind::kDrawResult, issue, {}});
    const bool sent = co_await std::move(send);
    if (sent) told->mark(*ctx.db, ctx.app, game_room, ToldPart::kResult, issue);
    co_await sleeper->sleep_for(kDrawPause);
  }
}

// What one game room is told of a settled round: its bill (with what its
// images are drawn from when bills go as images) and the draw
// announcement, each only when it did not hear it before.
struct RoomTelling {
  std::optional<std::string> bill;
  std::optional<DrawnBill> drawn;
  DrawDisplay display;
  std::optional<std::string> announcement;
};

// How many of a group's jobs may wait before a settled round is queued by
// its issue alone, its bill and announcement built again from the store
// when its turn comes: a client that hangs for hours must not have every
// round's bill and result lines held in memory meanwhile.
constexpr std::size_t kWaitingBeforeStored = 4;

// The most issues one such job covers (each read on its own).
constexpr std::int64_t kStoredIssuesAtMost = 150;

// The rounds of the game of `room` one game room is told from the store:
// those settled from `first` to `through`, which the newer settled rounds
// queued while the job is the room's newest waiting one raise (under the
// send queue's mutex; read once the job has left the queue).
struct StoredTelling {
  std::string room;       // the game's room, whose rounds they are
  std::string game_room;  // the room told
  std::int64_t first = 0;
  std::shared_ptr<std::int64_t> through;
  ToldBefore told;  // what the room heard of `first` before
};

RoomTelling telling_for_room(const HandlerCtx& ctx, const SettledRound& round, const std::string& game_room,
                             bool several, bool bill_as_image, bool sum_mode, const ToldBefore& told,
                             const std::shared_ptr<Semaphore>& draws) {
  RoomTelling telling;
  telling.display = display_of(*ctx.db, game_room, sum_mode);
  if (!told.result) telling.announcement = append_lottery_site_link(format_draw_announcement(round, telling.display), ctx);
  if (!told.bill) {
    std::optional<std::string_view> only;
    if (several) only = game_room;
    telling.bill = format_round_bill(round, round.details.results, only);
    if (bill_as_image) {
      telling.drawn = DrawnBill{round, round.details.results, draws};
      if (several) retain_room_results(telling.drawn->lines, game_room);
    }
  }
  return telling;
}

// bill_then_announcement of each round of `which`, in order, as the
// store holds it now (with the settings and the game's sum mode of now); a
// part the room's marks say it heard is left out. Rounds that cannot be
// read are one "error" line, and stay untold (a restart tells them by
// their marks).
boost::asio::awaitable<void> stored_bills_then_announcements(HandlerCtx ctx, std::shared_ptr<SendRetry> retry,
                                                             std::shared_ptr<ToldMarkWriter> told,
                                                             StoredTelling which, std::shared_ptr<Semaphore> draws,
                                                             std::shared_ptr<Sleeper> sleeper) {
  const std::int64_t through = *which.through;
  auto settings = store::load_settings(*ctx.db);
  const bool bill_as_image = settings && settings->bill_as_image;
  const bool several = store::game_rooms(*ctx.db, which.room).size() >= 2;
  auto config = store::get_game_config(*ctx.db, which.room);
  const bool sum_mode = config && config->sum_mode;
  for (std::int64_t issue = which.first; issue <= through; ++issue) {
    auto round = ctx.db->with_lock([&](Locked& locked) { return load_round_locked(locked, which.room, issue); });
    if (!round) {
      // An issue between two settled rounds that had no round of its own.
      if (round.error().kind() == ErrorKind::kNotFound) continue;
      emit_bot_log(ctx.app, "error",
                   fmt::format("[{}] 第{}期结算账单读取失败: {}", which.game_room, issue, round.error().full()));
      continue;
    }
    ToldBefore heard = told_before(read_told_marks(*ctx.db, which.game_room), issue, false);
    if (issue == which.first) {
      heard.bill = heard.bill || which.told.bill;
      heard.result = heard.result || which.told.result;
    }
    if (heard.bill && heard.result) continue;
    const SettledRound settled = stored_settled_round(std::move(*round));
    RoomTelling telling =
        telling_for_room(ctx, settled, which.game_room, several, bill_as_image, sum_mode, heard, draws);
    auto sending = bill_then_announcement(ctx, retry, told, which.game_room, issue, std::move(telling.bill),
                                          std::move(telling.drawn), telling.display,
                                          std::move(telling.announcement), sleeper);
    co_await std::move(sending);
  }
}

// The late bets of `room`, taken now (a later take belongs to a later
// issue) and queued as their list under `issue`; as announce_voided_bets.
boost::asio::awaitable<void> queue_voided_bets(RoundFlow flow, std::string room, std::int64_t issue) {
  const HandlerCtx& ctx = flow.ctx;
  const std::vector<VoidedBet> bets = ctx.voids->take(room);
  // Taken but not posted: a later draw must not list these under its issue.
  if (bets.empty() || !can_send_to_groups(ctx)) co_return;
  std::string text = voided_bets_text(issue, bets);
  const SendTag tag{SendKind::kVoidedBets, issue, {}};
  auto queued = queue_send(
      flow, room,
      [ctx, retry = retry_of(flow), room, text, tag]() -> boost::asio::awaitable<void> {
        auto sending = send_room_text_lasting(ctx, retry, room, text, tag);
        const bool sent = co_await std::move(sending);
        (void)sent;  // a give-up was logged by the retry
      },
      tag);
  co_await std::move(queued);
}

}  // namespace

boost::asio::awaitable<void> announce_draw(RoundFlow flow, std::string room, LotteryState state, bool sum_mode,
                                           HeardBefore heard) {
  const HandlerCtx& ctx = flow.ctx;
  if (!can_send_to_groups(ctx) || !is_drawn_code(state.pre_draw_code)) co_return;
  const std::int64_t issue = state.pre_draw_issue;
  for (const std::string& game_room : store::game_rooms(*ctx.db, room)) {
    const ToldBefore told = heard_in(heard, game_room);
    if (!told.result) {
      std::string text =
          append_lottery_site_link(format_draw_message(state, display_of(*ctx.db, game_room, sum_mode)), ctx);
      auto queued = queue_send(
          flow, game_room,
          [ctx, retry = retry_of(flow), told = flow.told, game_room, text, issue, sleeper = flow.sleeper]() {
            return draw_text_then_pause(ctx, retry, told, game_room, text, issue, sleeper);
          },
          SendTag{SendKind::kDrawResult, issue, {}});
      co_await std::move(queued);
    }
    if (told.trend) continue;
    auto trend = queue_trend(flow, game_room, sum_mode, issue);
    co_await std::move(trend);
  }
  auto voided = queue_voided_bets(flow, room, state.pre_draw_issue);
  co_await std::move(voided);
}

boost::asio::awaitable<void> announce_round_results(RoundFlow flow, std::string room, SettledRound round,
                                                    bool sum_mode, HeardBefore heard) {
  const HandlerCtx& ctx = flow.ctx;
  const std::vector<std::string> rooms = store::game_rooms(*ctx.db, room);
  const bool several = rooms.size() >= 2;
  auto settings = store::load_settings(*ctx.db);
  const bool bill_as_image = settings && settings->bill_as_image;
  const std::int64_t issue = round.round_no;
  for (const std::string& game_room : rooms) {
    const ToldBefore told = heard_in(heard, game_room);
    if (told.bill && told.result) continue;
    const SendTag tag{SendKind::kRoundBill, issue, {}};
    if (flow.sends && flow.sends->waiting(game_room) >= kWaitingBeforeStored) {
      StoredTelling which{.room = room,
                          .game_room = game_room,
                          .first = issue,
                          .through = std::make_shared<std::int64_t>(issue),
                          .told = told};
      // A newer round of the game, queued while this job is the room's
      // newest waiting one, is told by it too.
      auto takes_in = [first = issue, through = which.through](const SendTag& newer) {
        if (newer.kind != SendKind::kRoundBill || newer.issue <= *through) return false;
        if (newer.issue - first >= kStoredIssuesAtMost) return false;
        *through = newer.issue;
        return true;
      };
      auto queued = queue_send(
          flow, game_room,
          [ctx, retry = retry_of(flow), told = flow.told, which, draws = flow.draws, sleeper = flow.sleeper]() {
            return stored_bills_then_announcements(ctx, retry, told, which, draws, sleeper);
          },
          tag, std::move(takes_in));
      co_await std::move(queued);
      continue;
    }
    RoomTelling telling = telling_for_room(ctx, round, game_room, several, bill_as_image, sum_mode, told, flow.draws);
    auto queued = queue_send(
        flow, game_room,
        [ctx, retry = retry_of(flow), told = flow.told, game_room, issue, telling = std::move(telling),
         sleeper = flow.sleeper]() {
          return bill_then_announcement(ctx, retry, told, game_room, issue, telling.bill, telling.drawn,
                                        telling.display, telling.announcement, sleeper);
        },
        tag);
    co_await std::move(queued);
  }
  // Stakes the settlement gave back instead of deciding them are told as
  // every other refund is.
  if (round.given_back > 0) {
    auto telling = queue_broadcast(flow, room, given_back_text(round.round_no, round.given_back),
                                   SendKind::kGivenBack, round.round_no);
    co_await std::move(telling);
  }
}

boost::asio::awaitable<void> announce_settled_round(RoundFlow flow, std::string room, SettledRound round,
                                                    bool sum_mode, HeardBefore heard) {
  const HandlerCtx& ctx = flow.ctx;
  if (!can_send_to_groups(ctx)) co_return;
  const std::int64_t issue = round.round_no;
  auto results = announce_round_results(flow, room, std::move(round), sum_mode, heard);
  co_await std::move(results);
  for (const std::string& game_room : store::game_rooms(*ctx.db, room)) {
    if (heard_in(heard, game_room).trend) continue;
    auto trend = queue_trend(flow, game_room, sum_mode, issue);
    co_await std::move(trend);
  }
  auto voided = queue_voided_bets(flow, room, issue);
  co_await std::move(voided);
}

SettledRound stored_settled_round(GameRound round) {
  SettledRound settled;
  settled.details.results = stored_result_lines(round.detail_json);
  static_cast<GameRound&>(settled) = std::move(round);
  return settled;
}

}  // namespace zelk
