/*
 * Builds the refusal texts for values outside their ranges and merges the refusals of one save's
 * fields into a single error. It also checks a lottery's lock lead against its range.
 */
#include "db/setting_ranges.h"

#include <string_view>

#include <fmt/format.h>

namespace zelk {

Error outside_range(std::string_view label, std::string_view key, std::int64_t low, std::int64_t high,
                    std::string_view note) {
  return Error(fmt::format("{}（{}）须在 {} 到 {} 之间{}", label, key, low, high, note));
}

Error outside_range(std::string_view label, std::string_view key, double low, double high, std::string_view note) {
  // fmt's "{}" prints a whole double such as 1.0 as "1", so no trailing ".0" appears.
  return Error(fmt::format("{}（{}）须在 {} 到 {} 之间{}", label, key, low, high, note));
}

Result<void> refusal_of_fields(std::vector<Error> refused) {
  if (refused.empty()) return {};
  // A lone refusal is returned unchanged, keeping its own kind.
  if (refused.size() == 1) return std::move(refused.front());
  std::string text;
  for (const Error& e : refused) {
    if (!text.empty()) text += '\n';
    text += e.to_string();
  }
  // The joined text takes the first refusal's kind.
  return Error(std::move(text), refused.front().kind());
}

Result<void> check_lottery_lock_lead(std::int64_t secs) {
  // Both ends are included: 0 and 3600 pass, while 3601 or -1 is refused.
  if (!within(secs, std::int64_t{0}, kMaxLockLeadSecs)) {
    return outside_range("封盘提前秒数", "secs", std::int64_t{0}, kMaxLockLeadSecs);
  }
  return {};
}

}  // namespace zelk
