#include "lottery/lottery_loop.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/game_config.h"
#include "db/lottery_draws.h"
#include "db/monitor_rooms.h"
#include "game/round_rules.h"
#include "http/http_client.h"
#include "lottery/draw_reading.h"
#include "lottery/draw_shape.h"
#include "lottery/json_fields.h"
#include "lottery/turn_plan.h"
#include "runtime/sleeper.h"
#include "util/bounded_json.h"
#include "util/saturating.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace asio = boost::asio;
using std::chrono::seconds;

namespace {

constexpr const char* kDateFormat = "%Y-%m-%d";
constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";
constexpr std::int64_t kSpecRefreshSecs = 300;
// Only these sources answer the spec request.
constexpr std::string_view kSpecPortMarker = ":9800";
constexpr seconds kFastPoll{2};
constexpr seconds kSlowPoll{10};
constexpr std::int64_t kNearDrawSecs = 45;
constexpr std::int64_t kLockWindowBefore = 2;
constexpr std::int64_t kLockWindowAfter = 4;
// Turns at most this far apart see a new draw within seconds of its coming out.
constexpr std::chrono::seconds kFreshTurnGap{30};
// How far our wall clock may drift against the monotonic one between turns
// before it counts as stepped (both are read to the tick, the site's to the
// second).
constexpr std::chrono::seconds kWallStepTolerance{2};

std::int64_t unix_secs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<seconds>(t.time_since_epoch()).count();
}

// The newest draw stored for the lottery `lot_code`, as the anchor its
// next answers are judged against; none when nothing is stored (or the store
// cannot tell: then the answer is judged by itself).
std::optional<DrawAnchor> stored_anchor(Database& db, std::uint32_t lot_code) {
  auto newest = store::list_draws(db, lot_code, 1);
  if (!newest || newest->empty()) return std::nullopt;
  const LotteryDraw& d = newest->front();
  return DrawAnchor{.issue = d.issue, .draw_time = d.draw_time, .code = d.code, .seen_at = d.create_time};
}

// Whether the operator switched the lottery away from the turn's `asked`
// while it was asked: its answers then belong to the lottery left behind.
bool lottery_switched(const LotteryClient& lottery, const LotterySource& asked) {
  return lottery.source().code != asked.code;
}

// Both days' answers as one list, largest issue first, each issue once (the
// copy from the earlier date, today, stays), without draws of issue 0 or
// less: no issue is numbered so, whatever the answer's nulls say.
void merge_days(std::vector<FetchedDraw>& merged) {
  std::erase_if(merged, [](const FetchedDraw& d) { return d.issue <= 0; });
  sort_draws_by_issue_desc(merged);
  merged.erase(std::unique(merged.begin(), merged.end(),
                           [](const FetchedDraw& a, const FetchedDraw& b) { return a.issue == b.issue; }),
               merged.end());
}

// How far our wall clock moved against the monotonic one from `before` to
// `now`, in whole seconds; 0 within kWallStepTolerance.
std::int64_t wall_step(const TurnStamp& before, const TurnStamp& now) {
  const auto moved = (now.wall - before.wall) - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                     now.steady - before.steady);
  if (moved < kWallStepTolerance && moved > -kWallStepTolerance) return 0;
  return std::chrono::round<seconds>(moved).count();
}

// The loop's memory in the frame of our wall clock after it stepped by
// `step` seconds: the site's clock carried across, and the moments it
// remembers on our clock moved with it.
void carry_across_step(LotteryLoopMemory& memory, std::int64_t step) {
  if (memory.site_clock) memory.site_clock = across_wall_step(*memory.site_clock, step);
  if (memory.anchor) memory.anchor->seen_at = saturating_add(memory.anchor->seen_at, step);
  if (memory.story) memory.story->first_seen = saturating_add(memory.story->first_seen, step);
}

// The newest drawn result of `draws`, or none.
const FetchedDraw* newest_drawn(const std::vector<FetchedDraw>& draws) {
  const auto found = std::find_if(draws.begin(), draws.end(), [](const FetchedDraw& d) { return is_drawn_code(d.code); });
  return found == draws.end() ? nullptr : &*found;
}

// The state handed to the round flow while a renumbering is believed but its
// first new draw not yet handed on: built from the site's newest draw, with
// the issues of our numbering until a draw comes after our anchor, and then
// that first new draw under the issue after our anchor (the one the rooms
// are open on), the next issue and its time the site's. Answers whether it
// handed that first new draw on.
bool renumbered_state(LotteryState& state, const std::vector<FetchedDraw>& newest_first, const Renumbering& r) {
  const std::int64_t ours_on_site = saturating_add(r.from, r.by);
  if (state.pre_draw_issue <= ours_on_site) {
    state.pre_draw_issue = saturating_sub(state.pre_draw_issue, r.by);
    state.draw_issue = saturating_sub(state.draw_issue, r.by);
    return false;
  }
  const auto first = std::find_if(newest_first.rbegin(), newest_first.rend(), [&](const FetchedDraw& d) {
    return d.issue > ours_on_site && is_drawn_code(d.code);
  });
  if (first == newest_first.rend()) return true;  // none drawn: the site's numbering from now on
  state.pre_draw_issue = saturating_add(r.from, 1);
  state.pre_draw_code = first->code;
  state.pre_draw_time = first->draw_time;
  state.first_num = first->first_num;
  state.sum_num = first->sum_num;
  return true;
}

// The source's own idea of its lottery kind, applied when it gives a code
// and an interval. Every failure leaves the source as it was, silently,
// except a code or category past what a source holds: cut to 32 bits it
// would name another lottery (2^32 + 1060 would be asked as 1060), so it is
// refused and said.
asio::awaitable<void> refresh_spec(const App& app, std::shared_ptr<LotteryClient> lottery, std::string base) {
  std::string url = base + "/api/lottery/spec";
  auto response = co_await lottery->http().get(std::move(url));
  if (!response || response->status < 200 || response->status > 299) co_return;
  const auto answer = parse_bounded_json(response->body);
  if (!answer || !answer->is_object()) co_return;
  const auto data = answer->find("data");
  if (data == answer->end()) co_return;
  const std::int64_t category = json_i64_at(*data, "category");
  const std::int64_t code = json_i64_at(*data, "code");
  const std::int64_t interval = json_i64_at(*data, "intervalSec");
  if (code == 0 || interval < 1) co_return;
  const auto fits = [](std::int64_t v) { return v >= 0 && v <= std::int64_t{UINT32_MAX}; };
  if (!fits(code) || !fits(category)) {
    emit_log(app, "warn", fmt::format("开奖网站给出的彩种（分类 {}，代码 {}）超出范围，已忽略", category, code));
    co_return;
  }
  lottery->apply_spec(static_cast<std::uint32_t>(category), static_cast<std::uint32_t>(code), interval,
                      json_text_at(*data, "name"));
}

}  // namespace

LotteryState build_lottery_state(const FetchedDraw& newest, const LotterySource& source, std::int64_t now,
                                 const DrawClock& clock) {
  LotteryState s;
  s.lot_name = source.name;
  s.server_time = format_local(now, kTimeFormat);
  s.pre_draw_issue = newest.issue;
  s.pre_draw_code = newest.code;
  s.pre_draw_time = newest.draw_time;
  s.first_num = newest.first_num;
  s.sum_num = newest.sum_num;
  s.draw_issue = saturating_add(newest.issue, 1);
  if (const auto drawn = civil_secs(newest.draw_time)) {
    std::int64_t next = 0;
    // Beyond the calendar the next time is unknown, like an unreadable one.
    if (!__builtin_add_overflow(clock.site.unix_at(*drawn), clock.interval, &next)) {
      s.draw_time = format_local(next, kTimeFormat);
    }
  }
  s.server_time_offset_ms = clock.site.offset_from_local(now) * 1000;
  s.frequency_sec = clock.interval;
  return s;
}

LotteryState build_lottery_state(const FetchedDraw& newest, const LotterySource& source, std::int64_t now) {
  return build_lottery_state(newest, source, now,
                             DrawClock{.interval = source.frequency_sec, .site = local_site_clock(now)});
}

seconds poll_interval_secs(std::string_view draw_time, std::int64_t lock_lead, std::int64_t reminder_lead,
                           std::chrono::system_clock::time_point now) {
  const std::string_view text = trim(draw_time);
  if (text.empty()) return kSlowPoll;
  const auto at = parse_local(text, kTimeFormat);
  if (!at) return kSlowPoll;
  const std::int64_t remaining = saturating_add(*at, -unix_secs(now));
  if (remaining <= kNearDrawSecs) return kFastPoll;
  const std::int64_t from = saturating_add(lock_lead, -kLockWindowBefore);
  const std::int64_t to = saturating_add(saturating_add(lock_lead, reminder_lead), kLockWindowAfter);
  return remaining >= from && remaining <= to ? kFastPoll : kSlowPoll;
}

std::int64_t max_lock_lead_secs(Database& db, const std::function<std::int64_t(std::int64_t)>& lock_lead) {
  auto rooms = store::list_rooms(db);
  std::int64_t best = 0;
  if (rooms) {
    for (const MonitorRoom& room : *rooms) {
      if (!room.enabled) continue;
      const auto config = store::get_game_config(db, room.room_wxid);
      if (!config) continue;
      if (config->kind() != GameKind::kDice && config->lock_before_sec > 0) best = std::max(best, lock_lead(config->lock_before_sec));
    }
  }
  return best != 0 ? best : lock_lead(kDefaultLockLeadSecs);
}

asio::awaitable<void> backfill_recent_draws(App app, std::shared_ptr<Database> db,
                                            std::shared_ptr<LotteryClient> lottery, LotterySource source,
                                            std::int64_t now) {
  // As in a turn: yesterday's request would ask the hash form the same again.
  std::vector<std::string> dates{format_local(now, kDateFormat)};
  if (source.category != kHashCategory) dates.push_back(format_local(now - kDaySecs, kDateFormat));
  const std::optional<DrawAnchor> anchor = stored_anchor(*db, source.code);
  const DrawNumberCounts counts = draw_number_counts(source);
  std::vector<LotteryDraw> storable;
  for (const std::string& date : dates) {
    auto draws = co_await fetch_draw_history(lottery, source, date);
    if (!draws) {
      emit_log(app, "warn", fmt::format("回填开奖历史 {} 失败: {}", date, draws.error().full()));
      continue;
    }
    // What the loop would not believe is not stored either (no numbers: left
    // out below); the loop tells the operator.
    (void)read_draws(*draws, counts, history_interval(*draws, source.frequency_sec));
    (void)leave_out_unbelievable(*draws, anchor,
                                 TrustBounds{.interval = history_interval(*draws, source.frequency_sec), .now = now});
    for (FetchedDraw& d : *draws) {
      if (d.issue <= 0 || !is_drawn_code(d.code)) continue;
      storable.push_back(LotteryDraw{.issue = d.issue,
                                     .code = std::move(d.code),
                                     .first_num = d.first_num,
                                     .sum_num = d.sum_num,
                                     .direction = std::move(d.direction),
                                     .draw_time = std::move(d.draw_time)});
    }
  }
  // One transaction for both days. A draw already stored is simply not
  // counted; when the store cannot take them now, none is, and the next
  // backfill offers them again.
  std::size_t stored = 0;
  if (!storable.empty()) {
    if (auto inserted = store::insert_draws(*db, source.code, storable)) stored = *inserted;
  }
  if (stored > 0) {
    emit_log(app, "ok", fmt::format("已回填开奖历史 {} 条（今/昨）", stored));
    app.emit("data:changed", nlohmann::json::object());
  }
}

asio::awaitable<LotterySource> backfill_recent_draws(App app, std::shared_ptr<Database> db,
                                                     std::shared_ptr<LotteryClient> lottery, std::int64_t now) {
  LotterySource source = lottery->source();
  co_await backfill_recent_draws(std::move(app), std::move(db), std::move(lottery), source, now);
  co_return source;
}

namespace {

// The wait before the turn after one whose next draw is at `draw_time`.
seconds cadence_wait(const LotteryLoopDeps& deps, const LotterySource& source, std::string_view draw_time) {
  const std::int64_t lead = deps.max_lock_lead ? deps.max_lock_lead(source) : kDefaultLockLeadSecs;
  return poll_interval_secs(draw_time, lead, source.reminder_lead_secs, deps.clock->now());
}

// `wait`, or the short one while a story against the anchor is being
// counted: it is believed or not within a few answers.
seconds story_wait(const LotteryLoopMemory& memory, seconds wait) {
  if (memory.story && memory.story->turns < kStoryTurns) return std::min(wait, kFastPoll);
  return wait;
}

// `wait`, or the short one while the answer's newest issue has no reading
// (read_draws): its rounds are settled by the first answer that gives it one.
seconds unread_wait(const std::vector<UnreadDraw>& unread, const FetchedDraw& newest, seconds wait) {
  if (!unread.empty() && unread.front().issue == newest.issue) return std::min(wait, kFastPoll);
  return wait;
}

// When the story was seen first: a story that retells the anchor's own
// issue was seen when the anchor was.
std::int64_t story_seen_at(const ToldStory& story, const DrawAnchor& anchor) {
  return story.issue == anchor.issue ? std::min(story.first_seen, anchor.seen_at) : story.first_seen;
}

// Asks the source for its own idea of its lottery when that is due; only
// sources on kSpecPortMarker answer it.
asio::awaitable<void> refresh_spec_when_due(const App& app, std::shared_ptr<LotteryClient> lottery,
                                            std::int64_t now) {
  const std::int64_t tried = lottery->spec_tried_at();
  if (tried != 0 && now - tried < kSpecRefreshSecs) co_return;
  std::string base = lottery->source().base;
  if (base.find(kSpecPortMarker) != std::string::npos) co_await refresh_spec(app, lottery, std::move(base));
  lottery->set_spec_tried_at(now);
}

// The answers of one turn's days, as they came.
struct DayAnswers {
  std::vector<FetchedDraw> merged;
  std::vector<UnreadDraw> unread;     // each day's draws without a reading (read_draws)
  std::vector<std::string> failures;  // what each failed day asked, where, and why
  bool today_failed = false;
  std::optional<std::int64_t> site_date;               // the latest Date header of the answers
  std::chrono::steady_clock::time_point date_asked{};  // when the request that got it went out
};

// The history of each of `dates` (today first) from `source`; stops early
// when the operator switches the lottery meanwhile. A failed day is shown
// only when no day gave a draw: the other day may still give the state.
asio::awaitable<DayAnswers> ask_days(LotteryLoopDeps deps, LotterySource source, std::vector<std::string> dates) {
  DayAnswers days;
  const DrawNumberCounts counts = draw_number_counts(source);
  for (const std::string& date : dates) {
    const auto asked = deps.clock->steady_now();
    auto answer = co_await fetch_draw_answer(deps.lottery, source, date);
    if (answer) {
      // Each answer read on its own: an issue it gives twice is its own
      // fault, while the two days may each hold a copy.
      std::vector<UnreadDraw> day = read_draws(answer->draws, counts, history_interval(answer->draws, source.frequency_sec));
      days.unread.insert(days.unread.end(), day.begin(), day.end());
      days.merged.insert(days.merged.end(), answer->draws.begin(), answer->draws.end());
      if (const auto at = http_date_secs(answer->date); at && (!days.site_date || *at >= *days.site_date)) {
        days.site_date = *at;
        days.date_asked = asked;
      }
    } else {
      days.failures.push_back(fmt::format("{} 的 {} 开奖历史: {}", source.base, date, answer.error().full()));
      days.today_failed = days.today_failed || date == dates.front();
    }
    if (lottery_switched(*deps.lottery, source)) break;
  }
  co_return days;
}

// Records `stamp` as the turn's; when our wall clock stepped since the turn
// before, everything remembered on it moves with it first (told once).
// Answers whether the turn before was at most kFreshTurnGap earlier.
bool note_turn_stamp(const App& app, LotteryLoopMemory& memory, const TurnStamp& stamp) {
  const std::int64_t step = memory.turn_at ? wall_step(*memory.turn_at, stamp) : 0;
  if (step != 0) {
    carry_across_step(memory, step);
    emit_log(app, "warn", fmt::format("本机时钟跳变{:+}秒，开奖时间按网站时钟重新核对", step));
  }
  const bool turns_close =
      memory.turn_at && stamp.steady - memory.turn_at->steady <= std::chrono::steady_clock::duration(kFreshTurnGap);
  memory.turn_at = stamp;
  return turns_close;
}

// What the loop believed of the lottery before: nothing of it holds for
// another one.
void forget_lottery(LotteryLoopMemory& memory) {
  memory.anchor.reset();
  memory.story.reset();
  memory.renumbered.reset();
  memory.doubted_up_to = 0;
  memory.misshapen_up_to = 0;
}

// What the turn believes of its answer.
struct BelievedAnswer {
  AnswerVerdict verdict;
  bool head_believed = false;  // the answer's newest drawn result is believed, or it gives none
};

// Leaves out of `merged` what the anchor (or, before any, the store's
// newest draw) and the site's clock do not allow, and follows the story
// the answers tell against it: once kStoryTurns answers in a row tell one
// story that stands on its own, the anchor gives way to it (told once, as a
// renumbering when it is one) and the answer is judged again against it.
BelievedAnswer believe_answer(const LotteryLoopDeps& deps, const LotterySource& source, LotteryLoopMemory& memory,
                              std::vector<FetchedDraw>& merged, std::int64_t arrived) {
  const std::optional<DrawAnchor> anchor = memory.anchor ? memory.anchor : stored_anchor(*deps.db, source.code);
  const std::vector<FetchedDraw> told = merged;  // the answer as it came, for the story it tells
  const std::int64_t usual_interval = history_interval(merged, source.frequency_sec);
  const TrustBounds bounds{
      .interval = usual_interval, .now = arrived, .latest_wall = latest_draw_wall(memory.site_clock, arrived)};
  BelievedAnswer believed{.verdict = leave_out_unbelievable(merged, anchor, bounds)};
  const FetchedDraw* head = newest_drawn(told);
  believed.head_believed =
      head == nullptr || (!believed.verdict.other_story && std::find(believed.verdict.left_out.begin(),
                                                                     believed.verdict.left_out.end(),
                                                                     head->issue) == believed.verdict.left_out.end());
  memory.story = follow_story(memory.story, told, believed.head_believed, arrived);
  const std::optional<ToldStory>& story = memory.story;
  if (!anchor || !story || story->turns < kStoryTurns ||
      !stands_on_its_own(told, usual_interval, latest_draw_wall(memory.site_clock, story_seen_at(*story, *anchor)))) {
    return believed;
  }
  // Answers that keep telling one story which stands on its own are the
  // site's word: the draws believed before give way to it.
  const DrawAnchor given{.issue = head->issue, .draw_time = head->draw_time, .code = head->code, .seen_at = story->first_seen};
  if (const auto at = renumbered_issue_of(told, *anchor); at && *at > anchor->issue) {
    memory.renumbered = Renumbering{.from = anchor->issue, .by = *at - anchor->issue};
    emit_log(deps.app, "warn", fmt::format("开奖网站期号整体变更（第{}期现为第{}期），按网站期号继续", anchor->issue, *at));
  } else {
    emit_log(deps.app, "warn", fmt::format("开奖网站连续{}次给出第{}期，改以网站为准", kStoryTurns, head->issue));
  }
  merged = told;
  believed.verdict = leave_out_unbelievable(merged, given, bounds);
  memory.anchor = given;
  memory.story.reset();
  believed.head_believed = true;
  return believed;
}

// With a renumbering believed: the state in our numbering until its first
// new draw is handed on (renumbered_state). Answers the site's issue the
// cursor moves to once it is, that draw stored under it too, so that a
// start from here on finds the site's numbering as the newest it stored.
std::optional<std::int64_t> follow_renumbering(const LotteryLoopDeps& deps, const LotterySource& source,
                                               LotteryLoopMemory& memory, LotteryState& state,
                                               const std::vector<FetchedDraw>& merged, const FetchedDraw* drawn) {
  if (!renumbered_state(state, merged, *memory.renumbered)) return std::nullopt;
  memory.renumbered.reset();
  if (drawn != nullptr) {
    // Once per renumbering; the round tick stores the same draw again.
    auto stored = store::insert_draw(*deps.db, source.code, drawn->issue, drawn->code, drawn->first_num,
                                     drawn->sum_num, drawn->direction, drawn->draw_time);
    if (!stored) {
      emit_log(deps.app, "warn", fmt::format("第{}期开奖未能保存: {}", drawn->issue, stored.error().full()));
    }
  }
  return merged.front().issue;
}

}  // namespace

asio::awaitable<LotteryTurn> lottery_turn(LotteryLoopDeps deps, LotteryLoopMemory memory) {
  LotteryTurn turn;
  turn.memory = memory;
  const std::int64_t now = unix_secs(deps.clock->now());
  co_await refresh_spec_when_due(deps.app, deps.lottery, now);

  const LotterySource source = deps.lottery->source();  // the one snapshot of this turn
  std::vector<std::string> dates{format_local(now, kDateFormat)};
  if (source.category != kHashCategory) dates.push_back(format_local(now - kDaySecs, kDateFormat));
  DayAnswers days = co_await ask_days(deps, source, dates);
  if (lottery_switched(*deps.lottery, source)) {
    turn.wait = kFastPoll;
    co_return turn;
  }
  std::vector<FetchedDraw>& merged = days.merged;
  const TurnStamp stamp{.wall = deps.clock->now(), .steady = deps.clock->steady_now()};
  const std::int64_t arrived = unix_secs(stamp.wall);
  // On the clock of the arrival, whatever our wall clock did meanwhile.
  std::optional<std::int64_t> asked_at;
  if (days.site_date) {
    asked_at = unix_secs(stamp.wall -
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(stamp.steady - days.date_asked));
  }
  // The monotonic moment at which the wall clock read the whole second `arrived`.
  const auto arrived_steady = stamp.steady - (stamp.wall - std::chrono::floor<std::chrono::seconds>(stamp.wall));
  merge_days(merged);
  std::stable_sort(days.unread.begin(), days.unread.end(),
                   [](const UnreadDraw& a, const UnreadDraw& b) { return a.issue > b.issue; });

  const bool turns_close = note_turn_stamp(deps.app, turn.memory, stamp);
  const bool same_lottery = source.code == turn.memory.last_code;
  if (!same_lottery) forget_lottery(turn.memory);
  if (!days.unread.empty() && days.unread.front().issue > turn.memory.misshapen_up_to) {
    turn.memory.misshapen_up_to = days.unread.front().issue;
    emit_log(deps.app, "warn", unread_draw_text(days.unread.front(), draw_number_counts(source)));
  }
  const BelievedAnswer believed = believe_answer(deps, source, turn.memory, merged, arrived);
  const std::vector<std::int64_t>& doubted = believed.verdict.left_out;
  if (!doubted.empty() && doubted.front() > turn.memory.doubted_up_to) {
    turn.memory.doubted_up_to = doubted.front();
    emit_log(deps.app, "warn",
             fmt::format("开奖期号第{}期与开奖时间和间隔对不上，本次结果不采用", doubted.front()));
  }

  // The clock and the anchor go by drawn results; a placeholder may carry the
  // time of a draw still to come.
  const FetchedDraw* drawn = newest_drawn(merged);
  const TurnPlan plan = plan_turn(TurnFacts{
      .newest = merged.empty() ? std::nullopt : std::optional<std::int64_t>(merged.front().issue),
      .newest_drawn = drawn != nullptr ? std::optional<std::int64_t>(drawn->issue) : std::nullopt,
      .doubted = !doubted.empty(),
      .head_believed = believed.head_believed,
      .anchor = turn.memory.anchor ? std::optional<std::int64_t>(turn.memory.anchor->issue) : std::nullopt,
      .same_lottery = same_lottery,
      .settled_cursor = turn.memory.settled_cursor,
      .turns_close = turns_close});
  switch (plan.use) {
    case TurnUse::kNothing:
      // Read again soon when a draw may be due, or while a story is counted.
      turn.wait = story_wait(turn.memory,
                             same_lottery ? cadence_wait(deps, source, deps.lottery->state().draw_time) : kSlowPoll);
      co_return turn;
    case TurnUse::kWentBack:
      // When today's request failed, only yesterday's draws came: they did
      // not go back, and the failure is what the operator must hear.
      emit_log(deps.app, "warn",
               days.today_failed ? fmt::format("拉取开奖失败: {}", days.failures.front())
                                 : fmt::format("开奖期号倒退（第{}期，已结算至第{}期），本次结果不采用",
                                               merged.front().issue, turn.memory.settled_cursor));
      turn.wait = kSlowPoll;
      co_return turn;
    case TurnUse::kEmpty: {
      // An empty list is only the reason when no request failed.
      const Error why = days.failures.empty() ? Error("历史列表为空，无法推算当前期")
                                              : Error(fmt::format("{}", fmt::join(days.failures, "；")));
      emit_log(deps.app, "warn", fmt::format("拉取开奖失败: {}", why.full()));
      turn.wait = kSlowPoll;
      co_return turn;
    }
    case TurnUse::kHandOn:
      break;
  }

  const FetchedDraw& newest = merged.front();
  const std::int64_t interval = next_draw_interval(merged, source.frequency_sec);
  const SiteClock site = follow_site_clock(
      turn.memory.site_clock.value_or(local_site_clock(arrived)),
      SiteClockReading{.arrived = arrived,
                       .date = days.site_date,
                       .asked = asked_at,
                       .newest = drawn != nullptr ? civil_secs(drawn->draw_time) : std::nullopt,
                       .fresh = plan.fresh,
                       .interval = interval});
  turn.memory.site_clock = site;
  if (plan.new_draw) {
    turn.memory.anchor =
        DrawAnchor{.issue = drawn->issue, .draw_time = drawn->draw_time, .code = drawn->code, .seen_at = arrived};
  }

  const DrawClock draw_clock{.interval = interval, .site = site};
  LotteryState state = build_lottery_state(newest, source, arrived, draw_clock);
  // The turns still follow the time as read; the rounds only a time the
  // site's clock vouches for.
  const std::string next_draw_time = state.draw_time;
  if (!site.vouches_for_times()) state.draw_time.clear();
  state.built_at = arrived_steady;
  // Once the first new draw of a renumbered history is handed on, the cursor
  // moves to its issue on the site: it is settled.
  std::optional<std::int64_t> settled_on_site;
  if (turn.memory.renumbered && same_lottery) {
    settled_on_site = follow_renumbering(deps, source, turn.memory, state, merged, drawn);
  }

  if (source.code != turn.memory.last_code) {
    emit_log(deps.app, "warn",
             fmt::format("彩种已切换（{} → {}），重置结算游标，本期不回溯结算", turn.memory.last_code, source.code));
    turn.memory.last_code = source.code;
    turn.memory.settled_cursor = state.pre_draw_issue;
    // The new lottery's history is stored before its state takes bets.
    co_await backfill_recent_draws(deps.app, deps.db, deps.lottery, source, now);
    if (lottery_switched(*deps.lottery, source)) {
      turn.wait = kFastPoll;
      co_return turn;
    }
  }
  deps.lottery->set_state(state, source.code);

  if (deps.tick) {
    std::string escaped;
    try {
      turn.memory.settled_cursor = co_await deps.tick(source, state, turn.memory.settled_cursor);
      if (settled_on_site) turn.memory.settled_cursor = std::max(turn.memory.settled_cursor, *settled_on_site);
    } catch (...) {
      escaped = current_exception_text();
    }
    if (!escaped.empty()) emit_log(deps.app, "error", fmt::format("开奖结算出错: {}", escaped));
  }

  turn.wait = unread_wait(days.unread, newest, story_wait(turn.memory, cadence_wait(deps, source, next_draw_time)));
  co_return turn;
}

asio::awaitable<void> lottery_loop(LotteryLoopDeps deps) {
  LotteryLoopMemory memory;
  {
    LotterySource used = co_await backfill_recent_draws(deps.app, deps.db, deps.lottery, unix_secs(deps.clock->now()));
    // The lottery the start-up backfill stored: a switch made meanwhile shows
    // as a change of lottery on the first turn, which backfills the new one.
    memory.last_code = used.code;
  }
  for (;;) {
    LotteryTurn turn;
    std::string escaped;
    try {
      turn = co_await lottery_turn(deps, memory);
    } catch (...) {
      escaped = current_exception_text();
    }
    if (escaped.empty()) {
      memory = turn.memory;
    } else {
      emit_log(deps.app, "error", fmt::format("开奖循环出错: {}", escaped));
      turn.wait = kSlowPoll;
    }
    co_await deps.sleeper->sleep_for(turn.wait);
  }
}

void start_lottery_loop(LotteryLoopDeps deps) {
  App app = deps.app;
  app.spawn("lottery loop", [deps = std::move(deps)]() { return lottery_loop(deps); });
}

}  // namespace zelk
