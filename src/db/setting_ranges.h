#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace zelk {

// What the operator may store: the range of every setting and game
// configuration value that the rounds, the raw log and the charts can work
// with. The store's saves check a value against these before they write
// anything (check_game_config in db/game_config.h, check_app_settings in
// db/settings.h), so a value outside its range is refused with a text that
// names the field and its range, and nothing of the save is stored; no value is ever narrowed
// into its range in silence. Where a value has a prescribed stand-in (odds 0
// stands for the default odds, a blank word list for the default words, a
// blank address for the default address, a JSON limit below its floor for
// the floor), it passes here and the save stores the stand-in as before.
// Pure functions of plain values.

// A lead of more than an hour locks every round at once of any lottery that
// draws hourly or faster (the lotteries followed draw every 180 to 210
// seconds, a site's own spec may give longer). A lead is not checked against
// the current lottery's interval: a room's lead is saved for whichever
// lottery it will follow, and an interval may be learnt only later.
inline constexpr std::int64_t kMaxLockLeadSecs = 3600;
// Odds pay (odds − 1) × stake on a win: below 1 a win would cost the winner.
inline constexpr double kMinOdds = 1;
inline constexpr double kMaxOdds = 100;
// A bet limit (0 is none) above this is no limit any group plays with.
inline constexpr double kMaxBetLimit = 1'000'000'000;
// A rake takes a share of a win's gain: from none to all of it.
inline constexpr double kMaxRakeRate = 1;
// A rake threshold is a figure of points, as a bet limit is.
inline constexpr double kMaxRakeThreshold = kMaxBetLimit;
// A port a listener can bind.
inline constexpr std::int64_t kMinPort = 1;
inline constexpr std::int64_t kMaxPort = 65535;
// The raw log's limits: 0 switches each off.
inline constexpr std::int64_t kMaxRawLogRetentionDays = 3650;
inline constexpr std::int64_t kMaxRawLogCount = 1'000'000;
// The trend chart's grid, as the settings page offers it, and the grid of a
// setting never stored (or that the page leaves out). The chart itself
// draws within the same bounds whatever it is given.
inline constexpr std::int64_t kDefaultTrendCols = 15;
inline constexpr std::int64_t kDefaultTrendRows = 10;
inline constexpr std::int64_t kMinTrendCols = 6;
inline constexpr std::int64_t kMaxTrendCols = 40;
inline constexpr std::int64_t kMinTrendRows = 4;
inline constexpr std::int64_t kMaxTrendRows = 10;

// Whether `v` lies within low..high, both included; NaN is in no range.
inline bool within(double v, double low, double high) { return v >= low && v <= high; }
inline bool within(std::int64_t v, std::int64_t low, std::int64_t high) { return v >= low && v <= high; }

// The refusal of a value outside its range: "{label}（{key}）须在 {low} 到
// {high} 之间{note}", the numbers as the page shows them, without a trailing
// ".0".
Error outside_range(std::string_view label, std::string_view key, std::int64_t low, std::int64_t high,
                    std::string_view note = "");
Error outside_range(std::string_view label, std::string_view key, double low, double high,
                    std::string_view note = "");

// One refusal of a save from the refusals of its fields, in order: none
// when there is none, the one itself when there is one, else their texts one
// to a line (of the first one's kind), so that the page can show every bad field of the
// save beside its form.
[[nodiscard]] Result<void> refusal_of_fields(std::vector<Error> refused);

// A lottery's lock lead ("lock_sec_{code}"): 0 to kMaxLockLeadSecs.
[[nodiscard]] Result<void> check_lottery_lock_lead(std::int64_t secs);

}  // namespace zelk
