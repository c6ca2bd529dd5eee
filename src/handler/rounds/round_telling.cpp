#include "handler/rounds/round_telling.h"
#include "handler/rounds/round_texts.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "db/database.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "db/rounds.h"
#include "db/settings.h"
#include "handler/bot_log.h"
#include "handler/rounds/bill_send.h"
#include "handler/rounds/draw_texts.h"
#include "handler/rounds/game_broadcast.h"
#include "handler/rounds/round_announce.h"
#include "handler/rounds/round_rooms.h"
#include "handler/sends/render_tasks.h"
#include "handler/sends/send_paths.h"
#include "lottery/lottery_client.h"
#include "result_image/bill_text.h"
#include "result_image/round_rows.h"
#include "runtime/semaphore.h"
#include "runtime/sleeper.h"

namespace zelk {

UntoldRounds untold_rounds(const std::vector<SettledIssue>& rounds, const ToldMarks& marks, std::int64_t now_secs,
                           TellingBound bound) {
  std::map<std::int64_t, std::int64_t> latest;  // issue -> its latest settlement, by issue
  for (const SettledIssue& r : rounds) {
    auto [it, added] = latest.try_emplace(r.issue, r.settled_at);
    if (!added) it->second = std::max(it->second, r.settled_at);
  }
  std::vector<std::int64_t> recent;
  UntoldRounds out;
  for (const auto& [issue, settled_at] : latest) {
    if (marks.bill >= issue && marks.result >= issue) continue;
    if (now_secs - settled_at <= bound.age.count()) {
      recent.push_back(issue);
    } else {
      out.too_old.push_back(issue);
    }
  }
  const std::size_t dropped = recent.size() > bound.rounds ? recent.size() - bound.rounds : 0;
  out.too_old.insert(out.too_old.end(), recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(dropped));
  std::sort(out.too_old.begin(), out.too_old.end());
  out.tell.assign(recent.begin() + static_cast<std::ptrdiff_t>(dropped), recent.end());
  return out;
}

bool TellingMemory::reachable_again(bool reachable) {
  std::lock_guard hold(mu_);
  const bool again = reachable && !reachable_;
  reachable_ = reachable;
  return again;
}

std::vector<std::int64_t> TellingMemory::newly_waiting(const std::string& group,
                                                       const std::vector<std::int64_t>& waiting) {
  std::lock_guard hold(mu_);
  std::set<std::int64_t>& said = waiting_[group];
  std::vector<std::int64_t> fresh;
  for (const std::int64_t issue : waiting) {
    if (said.insert(issue).second) fresh.push_back(issue);
  }
  return fresh;
}

std::vector<std::int64_t> TellingMemory::told_at_last(const std::string& group) {
  std::lock_guard hold(mu_);
  const auto it = waiting_.find(group);
  if (it == waiting_.end()) return {};
  std::vector<std::int64_t> told(it->second.begin(), it->second.end());
  waiting_.erase(it);
  return told;
}

bool TellingMemory::first_naming(const std::string& group, std::int64_t issue) {
  std::lock_guard hold(mu_);
  return named_.emplace(group, issue).second;
}

int TellingMemory::gave_up(const std::string& group, std::int64_t issue, int part) {
  std::lock_guard hold(mu_);
  return ++given_up_[{group, issue, part}];
}

namespace {

// How many of a game's newest settled rounds a job looks through: a client
// that hung for hours, or an outage beyond the bound, whose rounds are named.
constexpr std::int64_t kRoundsLooked = 50;

// A part given up this often is not tried again in this run: the group
// hears the rounds after it.
constexpr int kGiveUpsToSkip = 2;

// The part numbers of TellingMemory::gave_up.
constexpr int kAnnouncementPart = 0;
constexpr int kBillPart = 1;

// What one telling job needs, copied into it.
struct TellingJob {
  HandlerCtx ctx;
  std::shared_ptr<SendRetry> retry;
  std::shared_ptr<ToldMarkWriter> told;
  std::shared_ptr<TellingMemory> memory;
  std::shared_ptr<Semaphore> draws;
  std::shared_ptr<Sleeper> sleeper;
  std::shared_ptr<Clock> clock;
  std::string room;   // the game's room, whose rounds they are
  std::string group;  // the room told
  bool opening = false;  // the opening of the game's issue too
};

// How the run log names `group`: by its monitored name when it has one.
std::string shown_group(Database& db, const std::string& group) {
  auto rooms = store::list_rooms(db);
  if (rooms) {
    for (const MonitorRoom& r : *rooms) {
      if (r.room_wxid == group) return log_room_name(r.room_name, group);
    }
  }
  return log_room_name("", group);
}

// "第N期、第M期".
std::string issues_text(const std::vector<std::int64_t>& issues) {
  std::vector<std::string> named;
  named.reserve(issues.size());
  for (const std::int64_t issue : issues) named.push_back(fmt::format("第{}期", issue));
  return fmt::format("{}", fmt::join(named, "、"));
}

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

// What settings the texts of one job's rounds are built with, read once.
struct TellingSettings {
  bool several = false;  // the game has several rooms: each hears the bets made in it
  bool bill_as_image = false;
  bool sum_mode = false;
};

// A part given up: true when the job goes on past it (it was given up
// before, so the group hears the rounds after it), with the line that
// names the round; false when the job ends here, to be tried again.
bool skip_given_up(const TellingJob& job, std::int64_t issue, int part) {
  if (!job.memory || job.memory->gave_up(job.group, issue, part) < kGiveUpsToSkip) return false;
  emit_bot_log(job.ctx.app, "error",
               fmt::format("[{}] 第{}期结算未能告知", shown_group(*job.ctx.db, job.group), issue));
  return true;
}

// One settled round to one group: its bill (from where its parts were told
// to), kDrawPause, its announcement, kDrawPause; each part only when the
// group's marks lack it, and marked as it is answered. False when a part
// was given up and the job ends.
boost::asio::awaitable<bool> tell_round(TellingJob job, SettledRound round, TellingSettings with) {
  Database& db = *job.ctx.db;
  const std::int64_t issue = round.round_no;
  const ToldMarks marks = job.told->marks_of(db, job.group);
  const ToldBefore heard = told_before(marks, issue);
  const DrawDisplay display = display_of(db, job.group, with.sum_mode);
  if (!heard.bill) {
    std::optional<std::string_view> only;
    if (with.several) only = job.group;
    std::string bill = format_round_bill(round, round.details.results, only);
    const std::int64_t parts_told = bill_parts_told(marks, issue);
    BillImageSource images;
    if (with.bill_as_image && parts_told == 0) {
      std::vector<RoundResultLine> lines = round.details.results;
      if (with.several) retain_room_results(lines, job.group);
      auto rendering = round_bill_images(round, std::move(lines), display, job.draws);
      images = co_await std::move(rendering);
    }
    BillParts parts{.told = static_cast<std::size_t>(parts_told),
                    .went_out = [told = job.told, db = job.ctx.db, app = job.ctx.app, group = job.group,
                                 issue](std::size_t part) {
                      told->mark_bill_part(*db, app, group, issue, static_cast<std::int64_t>(part));
                    }};
    auto sending = send_bill_until_sent(job.ctx, job.retry, SendTag{SendKind::kRoundBill, issue, {}}, job.group,
                                        std::move(bill), std::move(images), job.sleeper, std::move(parts));
    const bool sent = co_await std::move(sending);
    if (sent) {
      job.told->mark(db, job.ctx.app, job.group, ToldPart::kBill, issue);
    } else if (!skip_given_up(job, issue, kBillPart)) {
      co_return false;
    }
    co_await job.sleeper->sleep_for(kDrawPause);
  }
  if (!heard.result) {
    std::string text = append_lottery_site_link(format_draw_announcement(round, display), job.ctx);
    auto sending = send_room_text_lasting(job.ctx, job.retry, job.group, std::move(text),
                                          SendTag{SendKind::kDrawResult, issue, {}});
    const bool sent = co_await std::move(sending);
    if (sent) {
      job.told->mark(db, job.ctx.app, job.group, ToldPart::kResult, issue);
    } else if (!skip_given_up(job, issue, kAnnouncementPart)) {
      co_return false;
    }
    co_await job.sleeper->sleep_for(kDrawPause);
  }
  co_return true;
}

// The opening of the issue the group's game is on, when the marks lack it
// and it still takes bets: the game is on, the room unlocked, and the
// lottery's open issue is that one (an issue already drawn is never opened).
boost::asio::awaitable<void> tell_opening_if_untold(TellingJob job) {
  Database& db = *job.ctx.db;
  auto game = store::get_game_config(db, job.room);
  if (!game || !game->enabled || game->kind() == GameKind::kDice) co_return;
  auto here = store::get_game_config(db, job.group);
  if (!here || here->current_issue <= 0 || here->betting_locked) co_return;
  if (job.ctx.lottery->state().draw_issue != here->current_issue) co_return;
  if (job.told->marks_of(db, job.group).opening >= here->current_issue) co_return;
  auto send = try_room_text(job.ctx, job.group, std::string(kBettingOpens));
  const SendTry tried = co_await std::move(send);
  if (tried.fate == SendTry::Fate::kSent) {
    job.told->mark(db, job.ctx.app, job.group, ToldPart::kOpening, here->current_issue);
  }
  co_await job.sleeper->sleep_for(kBroadcastPause);
}

std::int64_t unix_now(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

// The job: what the group's marks lack of the game's settled rounds, told
// in issue order within the bound (the older ones named once), then the
// opening. While the groups cannot be reached it only says, once, which
// rounds wait; once they were told it says so.
boost::asio::awaitable<void> tell_untold(TellingJob job) {
  Database& db = *job.ctx.db;
  auto game = store::get_game_config(db, job.room);
  if (!game || game->kind() == GameKind::kDice) co_return;
  auto listed = store::list_round_times(db, job.room, kRoundsLooked);
  // Unreadable now: the next trigger looks again.
  if (!listed) co_return;
  std::vector<SettledIssue> issues;
  issues.reserve(listed->size());
  for (const store::RoundTime& r : *listed) issues.push_back(SettledIssue{.issue = r.round_no, .settled_at = r.create_time});
  const UntoldRounds untold = untold_rounds(issues, job.told->marks_of(db, job.group), unix_now(*job.clock));

  if (!job.memory) job.memory = std::make_shared<TellingMemory>();
  for (const std::int64_t issue : untold.too_old) {
    if (!job.memory->first_naming(job.group, issue)) continue;
    emit_bot_log(job.ctx.app, "warn", fmt::format("[{}] 第{}期结算未能告知", shown_group(db, job.group), issue));
  }
  if (!can_send_to_groups(job.ctx)) {
    const std::vector<std::int64_t> fresh = job.memory->newly_waiting(job.group, untold.tell);
    if (!fresh.empty()) {
      emit_bot_log(job.ctx.app, "warn",
                   fmt::format("[{}] {}结算待告知：暂时无法向群发送", shown_group(db, job.group), issues_text(fresh)));
    }
    co_return;
  }

  auto settings = store::load_settings(db);
  const TellingSettings with{.several = store::game_rooms(db, job.room).size() >= 2,
                             .bill_as_image = settings && settings->bill_as_image,
                             .sum_mode = game->sum_mode};
  for (const std::int64_t issue : untold.tell) {
    // Each round read as it is told: a long backlog holds one round's
    // details in memory at a time.
    auto round = db.with_lock([&](Locked& locked) { return load_round_locked(locked, job.room, issue); });
    if (!round) {
      emit_bot_log(job.ctx.app, "error",
                   fmt::format("[{}] 第{}期结算账单读取失败: {}", shown_group(db, job.group), issue, round.error().full()));
      continue;
    }
    auto telling = tell_round(job, stored_settled_round(std::move(*round)), with);
    if (!co_await std::move(telling)) co_return;
  }
  if (job.opening) {
    auto opening = tell_opening_if_untold(job);
    co_await std::move(opening);
  }

  std::vector<std::int64_t> told = job.memory->told_at_last(job.group);
  std::erase_if(told, [&](std::int64_t issue) {
    return std::find(untold.tell.begin(), untold.tell.end(), issue) == untold.tell.end();
  });
  if (!told.empty()) {
    emit_bot_log(job.ctx.app, "ok", fmt::format("[{}] {}结算已告知", shown_group(db, job.group), issues_text(told)));
  }
}

}  // namespace

boost::asio::awaitable<void> queue_untold(RoundFlow flow, std::string room, std::int64_t issue) {
  for (std::string& group : store::game_rooms(*flow.ctx.db, room)) {
    TellingJob job{.ctx = flow.ctx,
                   .retry = retry_of(flow),
                   .told = flow.told,
                   .memory = flow.telling,
                   .draws = flow.draws,
                   .sleeper = flow.sleeper,
                   .clock = flow.clock,
                   .room = room,
                   .group = group,
                   .opening = issue == 0};
    // Every telling job of the game reads what is left when its turn comes:
    // one of a settlement waiting as the group's newest job tells what a
    // newer one of a settlement would. A trigger's job (issue 0) is never
    // taken in: it tells the opening too.
    std::function<bool(const SendTag&)> takes_in;
    if (issue != 0) {
      takes_in = [room](const SendTag& newer) {
        return newer.kind == SendKind::kRoundBill && newer.room == room && newer.issue != 0;
      };
    }
    auto queued = queue_send(
        flow, std::move(group), [job = std::move(job)]() { return tell_untold(job); },
        SendTag{SendKind::kRoundBill, issue, room}, std::move(takes_in));
    co_await std::move(queued);
  }
}

boost::asio::awaitable<void> queue_untold_everywhere(RoundFlow flow) {
  for (const MonitorRoom& room : round_flow_rooms(*flow.ctx.db)) {
    auto queued = queue_untold(flow, room.room_wxid);
    co_await std::move(queued);
  }
}

void tell_untold_soon(const RoundFlow& flow) {
  flow.ctx.app.spawn("untold rounds", [flow]() { return queue_untold_everywhere(flow); });
}

boost::asio::awaitable<void> tell_once_reachable(RoundFlow flow) {
  if (!flow.telling || !flow.telling->reachable_again(can_send_to_groups(flow.ctx))) co_return;
  auto queued = queue_untold_everywhere(std::move(flow));
  co_await std::move(queued);
}

}  // namespace zelk
