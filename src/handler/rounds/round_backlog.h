#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/monitor_rooms.h"
#include "handler/rounds/round_flow.h"
#include "lottery/lottery_client.h"

namespace zelk {

// Catching up with draws the round flow never saw: when the newest draw
// `newest_issue` of the lottery of `source` jumps past issues whose rounds
// still hold open bets (the program was not running, the lottery site did
// not answer), every such round of every room of `rooms` whose game is on
// (dice games aside) is settled against its own draw, oldest first, and its
// bill and draw text go out as for any settled round (when the groups can be
// reached). The draw comes from the stored history; when one is missing, the
// history of today and yesterday is fetched and stored once per call. A
// round whose draw still cannot be found is refunded with a "warn" log line
// and the groups are told (given_back_text), so no stake stays open for an
// issue that has been drawn. A failed settlement is logged and left open for
// the next draw to retry. An issue a game was on and locked, without bets,
// gets its draw text (without trend charts: the newest draw's follow). The
// issues behind the newest that no game ran a round for are named in one
// "warn" line per stretch: "第{first}期未取到开奖，已跳过", or
// "第{first}–{last}期…" for several.
boost::asio::awaitable<void> settle_missed_rounds(RoundFlow flow, LotterySource source, std::vector<MonitorRoom> rooms,
                                                  std::int64_t newest_issue);

// After a change of lottery the open rounds of `rooms` (dice games aside)
// count issues of the old lottery, whose draws the new one's history never
// holds (or holds under the same numbers with other results): every such
// round is refunded, each with a "warn" log line, and the game rooms move
// to the new lottery's `open_issue` at once (when it is known), so that no
// bet lands on an issue of the old numbering meanwhile; their told marks
// go back below it, since the new numbering may run behind the old one.
// The groups are told of each refund (given_back_text, through the flow's
// send queue).
boost::asio::awaitable<void> leave_old_lottery(RoundFlow flow, std::vector<MonitorRoom> rooms,
                                               std::int64_t open_issue);

}  // namespace zelk
