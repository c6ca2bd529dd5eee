#pragma once

#include <string_view>

namespace zelk {

// Players' texts of the round flow that are fixed words, each with its one
// home here, so that a change of wording is one edit and the tests build
// what they expect from the same constant.

// The opening of an issue's betting, posted to each game room once the issue
// before it is drawn (told once, see told_marks.h).
inline constexpr std::string_view kBettingOpens = "🟢 开始下注🟢";

}  // namespace zelk
