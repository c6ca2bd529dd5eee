/*
 * Records, per room, the highest issue for which each of four announcements (bill, result, trend,
 * opening) went out, plus how many parts of a partly told bill went out. These are kept in two
 * text settings. Stored marks only ever rise through raise_to; lower_below alone caps them.
 * ToldMarkWriter keeps, under its mutex, the marks whose write failed, folds them into reads, and
 * rewrites them on retry_failed, warning once per run of failures. told_before turns the marks
 * into what to leave out for one issue.
 */
#include "handler/rounds/told_marks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "db/settings.h"
#include "handler/bot_log.h"
#include "util/saturating.h"

namespace zelk {

namespace {

// The order matches both parse_marks and the text store_marks writes.
constexpr std::size_t kParts = 4;  // bill, result, trend, opening, in this order

std::string marks_key(std::string_view room) { return fmt::format("round_told_{}", room); }
std::string parts_key(std::string_view room) { return fmt::format("round_told_part_{}", room); }

// "{issue},{parts}" of a bill told in part; zeros when the text is not that.
std::pair<std::int64_t, std::int64_t> parse_parts(std::string_view text) {
  // Example: "205,3" gives {205,3}; "205", "205," and "205,3x" all give {0,0}.
  std::int64_t issue = 0, parts = 0;
  const char* const end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, issue);
  if (ec != std::errc() || at == end || *at != ',') return {0, 0};
  auto [last, ec2] = std::from_chars(at + 1, end, parts);
  if (ec2 != std::errc() || last != end || last == at + 1) return {0, 0};
  return {issue, parts};
}

// "{bill},{result},{trend},{opening}"; none when the text is not exactly that.
std::optional<ToldMarks> parse_marks(std::string_view text) {
  std::array<std::int64_t, kParts> v{};
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  for (std::size_t i = 0; i < kParts; ++i) {
    if (i > 0) {
      if (at == end || *at != ',') return std::nullopt;
      ++at;
    }
    const auto [next, ec] = std::from_chars(at, end, v[i]);
    if (ec != std::errc() || next == at) return std::nullopt;
    at = next;
  }
  // Trailing text rejects the whole value: "5,5,4,6," reads as none.
  if (at != end) return std::nullopt;
  return ToldMarks{.bill = v[0], .result = v[1], .trend = v[2], .opening = v[3]};
}

// kOpening, and any value outside the enum, lands on opening.
std::int64_t& part_of(ToldMarks& marks, ToldPart part) {
  switch (part) {
    case ToldPart::kBill:
      return marks.bill;
    case ToldPart::kResult:
      return marks.result;
    case ToldPart::kTrend:
      return marks.trend;
    case ToldPart::kOpening:
      break;
  }
  return marks.opening;
}

}  // namespace

std::optional<ToldMarks> read_told_marks(Database& db, std::string_view room) {
  auto stored = store::get_setting(db, marks_key(room));
  // A failed read and an absent setting both answer none.
  if (!stored || !*stored) return std::nullopt;
  std::optional<ToldMarks> marks = parse_marks(**stored);
  // Unreadable marks answer none without reading the parts.
  if (!marks) return marks;
  auto parts = store::get_setting(db, parts_key(room));
  // A failed or absent parts read leaves the partial-bill fields as the parsed marks hold them.
  if (parts && *parts) std::tie(marks->bill_partly, marks->bill_parts) = parse_parts(**parts);
  return marks;
}

std::int64_t bill_parts_told(const ToldMarks& marks, std::int64_t issue) {
  // Example: bill 204 with parts 3 of 205 answers 3 for issue 205; once bill reaches 205 the whole
  // bill is marked and it answers 0.
  if (marks.bill >= issue || marks.bill_partly != issue) return 0;
  return marks.bill_parts;
}

namespace {

void raise_to(ToldMarks& marks, const ToldMarks& other) {
  marks.bill = std::max(marks.bill, other.bill);
  marks.result = std::max(marks.result, other.result);
  marks.trend = std::max(marks.trend, other.trend);
  marks.opening = std::max(marks.opening, other.opening);
  // The pairs compare as pairs, so a later issue replaces the partial bill, and on the same issue
  // more parts win.
  if (std::pair(other.bill_partly, other.bill_parts) > std::pair(marks.bill_partly, marks.bill_parts)) {
    marks.bill_partly = other.bill_partly;
    marks.bill_parts = other.bill_parts;
  }
}

// `wanted` raised into the stored marks of `room`, written when it moves one.
Result<void> store_marks(Database& db, std::string_view room, const ToldMarks& wanted) {
  auto stored = store::get_setting(db, marks_key(room));
  if (!stored) return stored.error();
  // Unreadable stored text counts as fresh marks, so the next write replaces it.
  ToldMarks before = *stored ? parse_marks(**stored).value_or(ToldMarks{}) : ToldMarks{};
  auto parts = store::get_setting(db, parts_key(room));
  if (!parts) return parts.error();
  if (*parts) std::tie(before.bill_partly, before.bill_parts) = parse_parts(**parts);
  ToldMarks marks = before;
  raise_to(marks, wanted);
  // Writes nothing unless some mark actually rises.
  if (marks == before) return {};
  // The parts go first: a bill marked whole makes them moot.
  if (std::pair(marks.bill_partly, marks.bill_parts) != std::pair(before.bill_partly, before.bill_parts)) {
    auto written = store::set_setting(db, parts_key(room), fmt::format("{},{}", marks.bill_partly, marks.bill_parts));
    // A failed parts write stops here, leaving the marks text as it was.
    if (!written) return written;
  }
  return store::set_setting(db, marks_key(room),
                            fmt::format("{},{},{},{}", marks.bill, marks.result, marks.trend, marks.opening));
}

}  // namespace

Result<void> mark_told(Database& db, std::string_view room, ToldPart part, std::int64_t issue) {
  ToldMarks wanted;
  // Only the chosen part is set; store_marks takes maxima, so no stored mark drops here.
  part_of(wanted, part) = issue;
  return store_marks(db, room, wanted);
}

void ToldMarkWriter::mark(Database& db, const App& app, std::string_view room, ToldPart part, std::int64_t issue) {
  std::lock_guard hold(mu_);
  // An entry still waiting from a failed write is kept, and the new mark is raised into it.
  auto [it, added] = kept_.try_emplace(std::string(room));
  std::int64_t& mark = part_of(it->second, part);
  mark = std::max(mark, issue);
  // On success write_kept drops the entry; on failure it stays for retry_failed.
  write_kept(db, app, it->first);
}

void ToldMarkWriter::mark_bill_part(Database& db, const App& app, std::string_view room, std::int64_t issue,
                                    std::int64_t part) {
  std::lock_guard hold(mu_);
  auto [it, added] = kept_.try_emplace(std::string(room));
  ToldMarks wanted;
  wanted.bill_partly = issue;
  wanted.bill_parts = part;
  raise_to(it->second, wanted);
  write_kept(db, app, it->first);
}

void ToldMarkWriter::lower_below(Database& db, const App& app, std::string_view room, std::int64_t issue) {
  std::lock_guard hold(mu_);
  // Saturating, so the lowest issue does not wrap.
  const std::int64_t top = saturating_sub(issue, 1);
  const auto lower = [top](ToldMarks& m) {
    for (std::int64_t* mark : {&m.bill, &m.result, &m.trend, &m.opening}) *mark = std::min(*mark, top);
    // A partial bill on `issue` or later is forgotten wholesale.
    if (m.bill_partly > top) m.bill_partly = m.bill_parts = 0;
  };
  // Marks still waiting are capped too, so a later retry cannot raise the stored ones back.
  if (auto kept = kept_.find(room); kept != kept_.end()) lower(kept->second);
  auto stored = read_told_marks(db, room);
  // Nothing stored, or text that does not read, leaves the store alone.
  if (!stored) return;
  ToldMarks marks = *stored;
  lower(marks);
  if (marks == *stored) return;
  // Writes directly because store_marks only raises; parts go first, as in store_marks.
  auto written = store::set_setting(db, parts_key(room), fmt::format("{},{}", marks.bill_partly, marks.bill_parts));
  if (written) {
    written = store::set_setting(db, marks_key(room), fmt::format("{},{},{},{}", marks.bill, marks.result, marks.trend,
                                                                  marks.opening));
  }
  // This failure is only warned of, not kept for retry.
  if (!written) {
    emit_bot_log(app, "warn", fmt::format("[{}] 发送记录未能保存：数据库 {}: {}", room, db.file().string(),
                                          written.error().full()));
  }
}

ToldMarks ToldMarkWriter::marks_of(Database& db, std::string_view room) {
  std::lock_guard hold(mu_);
  ToldMarks marks = read_told_marks(db, room).value_or(ToldMarks{});
  // Marks whose write failed still count, so what was told is not told again.
  if (auto kept = kept_.find(room); kept != kept_.end()) raise_to(marks, kept->second);
  return marks;
}

void ToldMarkWriter::retry_failed(Database& db, const App& app) {
  std::lock_guard hold(mu_);
  std::vector<std::string> rooms;
  // Names are copied first because write_kept erases from kept_.
  for (const auto& [room, marks] : kept_) rooms.push_back(room);
  for (const std::string& room : rooms) write_kept(db, app, room);
}

void ToldMarkWriter::write_kept(Database& db, const App& app, const std::string& room) {
  auto it = kept_.find(room);
  if (it == kept_.end()) return;
  auto written = store_marks(db, room, it->second);
  if (written) {
    kept_.erase(it);
    // Clears failing_ only once every waiting mark has landed, so one run of failures gives one
    // warning.
    failing_ = !kept_.empty() && failing_;
    return;
  }
  if (failing_) return;
  failing_ = true;
  emit_bot_log(app, "warn",
               fmt::format("[{}] 发送记录未能保存，稍后重试：数据库 {}: {}", room, db.file().string(),
                           written.error().full()));
}

ToldBefore told_before(const std::optional<ToldMarks>& marks, std::int64_t issue) {
  if (!marks) return ToldBefore{};
  // Opening compares with issue + 1: the opening that follows this issue's draw is of the next
  // issue, so for 205 an opening mark of 206 counts.
  return ToldBefore{.bill = marks->bill >= issue,
                    .result = marks->result >= issue,
                    .trend = marks->trend >= issue,
                    .opening = marks->opening >= saturating_add(issue, 1)};
}

}  // namespace zelk
