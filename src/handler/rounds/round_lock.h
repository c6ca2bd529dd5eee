#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "handler/rounds/round_flow.h"

namespace zelk {

// The banner that closes betting.
inline constexpr std::string_view kStopBanner =
    "🔴—————停止下注——————🔴\n"
    "温馨提示:每期都以机器人录入的下注清单为准，如遇特殊情况，导致没有录入上的注，输赢都不生效，不接受任何争议，谢谢"
    "配合！";

// The lock sound, from beside the executable.
inline constexpr std::string_view kLockSound = "1.wav";

// What the players hear when betting closes on `issue` of the game of
// `room`: the stop banner to every game room (kBroadcastPause after each),
// then each game room's own bet list of that issue as it stands now, both
// through the flow's send queue, and the lock sound once. Stores nothing; sends that cannot be made are dropped by their send
// paths. Shared by the automatic lock and the operator's manual lock.
boost::asio::awaitable<void> announce_lock(RoundFlow flow, std::string room, std::int64_t issue);

// The lock's entry in the flow's reminder register: the reminder at no
// seconds before the lock is the lock itself.
inline constexpr std::int64_t kLockMark = 0;

// The automatic lock of `issue`: marks every room of the game of `room`
// locked (failures ignored: the round clock calls again while the stored
// flag says open), then, the first time for the room and issue
// (kLockMark), announce_lock, the "ok" log line
// "[{room_name}] 第{issue}期封盘" (the room's id while it has no name) and
// "data:changed". Does not test whether
// the groups can be reached: the lock holds in the store either way.
boost::asio::awaitable<void> lock_betting(RoundFlow flow, std::string room, std::string room_name,
                                          std::int64_t issue);

}  // namespace zelk
