#include "handler/rounds/told_marks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "db/settings.h"
#include "handler/bot_log.h"
#include "util/saturating.h"

namespace zelk {

namespace {

constexpr std::size_t kParts = 4;  // bill, result, trend, opening, in this order

std::string marks_key(std::string_view room) { return fmt::format("round_told_{}", room); }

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
  if (at != end) return std::nullopt;
  return ToldMarks{.bill = v[0], .result = v[1], .trend = v[2], .opening = v[3]};
}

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
  if (!stored || !*stored) return std::nullopt;
  return parse_marks(**stored);
}

namespace {

void raise_to(ToldMarks& marks, const ToldMarks& other) {
  marks.bill = std::max(marks.bill, other.bill);
  marks.result = std::max(marks.result, other.result);
  marks.trend = std::max(marks.trend, other.trend);
  marks.opening = std::max(marks.opening, other.opening);
}

// `wanted` raised into the stored marks of `room`, written when it moves one.
Result<void> store_marks(Database& db, std::string_view room, const ToldMarks& wanted) {
  auto stored = store::get_setting(db, marks_key(room));
  if (!stored) return stored.error();
  const ToldMarks before = *stored ? parse_marks(**stored).value_or(ToldMarks{}) : ToldMarks{};
  ToldMarks marks = before;
  raise_to(marks, wanted);
  if (marks == before) return {};
  return store::set_setting(db, marks_key(room),
                            fmt::format("{},{},{},{}", marks.bill, marks.result, marks.trend, marks.opening));
}

}  // namespace

Result<void> mark_told(Database& db, std::string_view room, ToldPart part, std::int64_t issue) {
  ToldMarks wanted;
  part_of(wanted, part) = issue;
  return store_marks(db, room, wanted);
}

void ToldMarkWriter::mark(Database& db, const App& app, std::string_view room, ToldPart part, std::int64_t issue) {
  std::lock_guard hold(mu_);
  auto [it, added] = kept_.try_emplace(std::string(room));
  std::int64_t& mark = part_of(it->second, part);
  mark = std::max(mark, issue);
  write_kept(db, app, it->first);
}

void ToldMarkWriter::retry_failed(Database& db, const App& app) {
  std::lock_guard hold(mu_);
  std::vector<std::string> rooms;
  for (const auto& [room, marks] : kept_) rooms.push_back(room);
  for (const std::string& room : rooms) write_kept(db, app, room);
}

void ToldMarkWriter::write_kept(Database& db, const App& app, const std::string& room) {
  auto it = kept_.find(room);
  if (it == kept_.end()) return;
  auto written = store_marks(db, room, it->second);
  if (written) {
    kept_.erase(it);
    failing_ = !kept_.empty() && failing_;
    return;
  }
  if (failing_) return;
  failing_ = true;
  emit_bot_log(app, "warn",
               fmt::format("[{}] 发送记录未能保存，稍后重试：数据库 {}: {}", room, db.file().string(),
                           written.error().full()));
}

ToldBefore told_before(const std::optional<ToldMarks>& marks, std::int64_t issue, bool on_next) {
  if (!marks) return ToldBefore{.bill = on_next, .result = on_next, .trend = on_next, .opening = on_next};
  return ToldBefore{.bill = marks->bill >= issue,
                    .result = marks->result >= issue,
                    .trend = marks->trend >= issue,
                    .opening = marks->opening >= saturating_add(issue, 1)};
}

}  // namespace zelk
