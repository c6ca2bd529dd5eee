#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "db/rounds.h"
#include "handler/rounds/round_flow.h"
#include "handler/rounds/told_marks.h"
#include "lottery/lottery_client.h"

namespace zelk {

// The pause after each text or image of a draw sent to one game room.
inline constexpr std::chrono::milliseconds kDrawPause{600};

// The announcements of a draw to the rooms of one game (store::game_rooms
// of the game's room `room`), each room in turn. None of them reports a
// failure. Through the flow's send queue, the draw texts, bills, late-bet
// lists and given-back stakes are tried again until they go out
// (retry_of), the trend charts once, and a chart that the next draw's
// replaces while it waits is not sent. Each part is marked told to its room
// (the flow's ToldMarkWriter) once the chat client has answered its send (a
// trend chart once handed on), and a part that `heard` says a room heard
// before (a restart) is left out for that room; a room not listed there
// heard nothing.

// What each room of a game heard of a draw before.
using HeardBefore = std::map<std::string, ToldBefore, std::less<>>;

// A draw that settled nothing in the game of `room`: to each game room its
// draw text with the site link, kDrawPause and its trend charts; then the
// late bets of `room`. Nothing at all when the groups cannot be reached or
// the draw has no numbers.
boost::asio::awaitable<void> announce_draw(RoundFlow flow, std::string room, LotteryState state, bool sum_mode,
                                           HeardBefore heard = {});

// A settled round: the telling job of each game room is queued
// (queue_untold, round_telling.h), which tells its bill and announcement
// with every older round the room's marks lack, from the store, whether
// or not the groups can be reached now (it waits for them); then, when the
// settlement gave stakes back, given_back_text to every game room.
boost::asio::awaitable<void> announce_round_results(RoundFlow flow, std::string room, SettledRound round);

// A settled round in full: announce_round_results, then, when the groups
// can be reached, every game room's trend charts (but where `heard` says it
// had them) and the late bets of `room` under the round's issue.
boost::asio::awaitable<void> announce_settled_round(RoundFlow flow, std::string room, SettledRound round,
                                                    bool sum_mode, HeardBefore heard = {});

// A settled round as the store keeps it (`round`, its results read back
// from its details), for telling it again.
SettledRound stored_settled_round(GameRound round);

}  // namespace zelk
