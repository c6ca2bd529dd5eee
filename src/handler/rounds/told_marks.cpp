#include "handler/rounds/told_marks.h"

#include <array>
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "db/database.h"
#include "db/settings.h"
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

void mark_told(Database& db, std::string_view room, ToldPart part, std::int64_t issue) {
  auto stored = store::get_setting(db, marks_key(room));
  // Unreadable now: the mark is left for the next part; a restart may
  // repeat this one.
  if (!stored) return;
  ToldMarks marks = *stored ? parse_marks(**stored).value_or(ToldMarks{}) : ToldMarks{};
  std::int64_t& mark = part_of(marks, part);
  if (mark >= issue) return;
  mark = issue;
  (void)store::set_setting(db, marks_key(room), fmt::format("{},{},{},{}", marks.bill, marks.result, marks.trend,
                                                     marks.opening));
}

ToldBefore told_before(const std::optional<ToldMarks>& marks, std::int64_t issue, bool on_next) {
  if (!marks) return ToldBefore{.bill = on_next, .result = on_next, .trend = on_next, .opening = on_next};
  return ToldBefore{.bill = marks->bill >= issue,
                    .result = marks->result >= issue,
                    .trend = marks->trend >= issue,
                    .opening = marks->opening >= saturating_add(issue, 1)};
}

}  // namespace zelk
