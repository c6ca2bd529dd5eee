#pragma once

#include <ostream>

#include "db/game_config.h"

namespace zelk {

// A failing comparison of two configurations names each field, so that the
// one that differs reads at a glance.
inline void PrintTo(const GameConfig& c, std::ostream* os) {
  *os << "{room_wxid: \"" << c.room_wxid << "\", enabled: " << c.enabled << ", current_issue: " << c.current_issue
      << ", odds: " << c.odds << ", bet_min: " << c.bet_min << ", bet_max: " << c.bet_max
      << ", rake_threshold: " << c.rake_threshold << ", rake_rate: " << c.rake_rate << ", dan_words: \""
      << c.dan_words << "\", shuang_words: \"" << c.shuang_words << "\", lock_before_sec: " << c.lock_before_sec
      << ", betting_locked: " << c.betting_locked << ", bill_start_time: " << c.bill_start_time << ", mode: \""
      << c.mode << "\", session_no: " << c.session_no << ", session_base: " << c.session_base
      << ", sum_mode: " << c.sum_mode << ", linked_room: \"" << c.linked_room << "\"}";
}

}  // namespace zelk
