#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "util/error.h"

namespace zelk {

struct HandlerCtx;
struct RoundFlow;

// The game workbench's manual lock and dice draw correction: task command
// bodies (see command_kit.h). The plain forms run with the program's own
// round flow (real pauses, the platform's sound); the `_in` forms take the
// flow to use, whose sleeper makes every pause.

// Closes betting on the current issue of the group of `room_wxid` (a dice
// room counts as its group) at once: marks that group's configuration
// locked, posts the stop banner and the bet list to every room of its game,
// plays the lock sound, logs "[{room}] 手动封盘（第{issue}期）" ("ok") and sends
// "data:changed". A blank room fails with "请先选择群"; a lock that cannot be
// stored fails with "封盘失败：{why}" and nothing is sent. A room already
// locked, or whose configuration cannot be read, is left alone and answered
// null.
boost::asio::awaitable<Result<void>> manual_lock_betting(HandlerCtx ctx, std::string room_wxid);
boost::asio::awaitable<Result<void>> manual_lock_betting_in(RoundFlow flow, std::string room_wxid);

// Re-settles the newest round of `room_wxid` with the dice result `label`
// ("1" to "6", "6红", "6白"), keeping the round's haul flag; when connected,
// sends the corrected round card and the dice trend to the group again.
// Then logs "已改第{issue}期开奖为 {label}，已重发账单" ("ok") and sends
// "data:changed". Fails with "只能修改骰子房的开奖" for a room that is no
// dice room, "点数必须是 1-5，或 6红 / 6白" for any other label, "暂无可修改的场次"
// when the room has no settled round, or the store error's own message
// (nothing is changed then).
boost::asio::awaitable<Result<void>> edit_last_draw(HandlerCtx ctx, std::string room_wxid, std::string label);
boost::asio::awaitable<Result<void>> edit_last_draw_in(RoundFlow flow, std::string room_wxid, std::string label);

}  // namespace zelk
