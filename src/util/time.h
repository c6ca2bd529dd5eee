#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zelk {

// The seconds of a calendar day, for arithmetic on whole unix seconds.
inline constexpr std::int64_t kDaySecs = 86400;

// Whole unix seconds from the system clock, the fraction of the second
// dropped. The local time zone does not change it.
std::int64_t now_ts();

// `ts` (unix seconds) as local time, written with strftime's `fmt`
// ("%Y-%m-%d %H:%M:%S"). Empty when the time cannot be represented as a local
// date (far outside the calendar years the C library handles) or the
// formatted text would be unreasonably long.
//
// The local zone is the one the C library last loaded; a process that changes
// TZ must call tzset() before relying on the new zone.
std::string format_local(std::int64_t ts, const char* fmt);

// The unix seconds of a local date and time written in `fmt`.
//
// Parsing is strict: `fmt` may hold %Y (four digits), %m, %d, %H, %M, %S (two
// digits each, zero-padded), %% and literal characters, which must match
// exactly; white space is not skipped, so callers trim first. Fields that
// `fmt` leaves out are 1970-01-01 00:00:00. Fails with
//   "时间格式不对: {text}"   when the text does not have the form, has trailing
//                          characters, or names a field out of range
//                          (2023-02-29, 24:00:00, second 60);
//   "本地时间不存在: {text}" when the local zone skips that time (a clock
//                          change forward);
//   "本地时间有两个: {text}" when the local zone has it twice (a clock change
//                          back), since no single instant can be chosen;
//   "不支持的时间格式: {fmt}" when `fmt` holds another conversion.
[[nodiscard]] Result<std::int64_t> parse_local(std::string_view text, const char* fmt);

}  // namespace zelk
