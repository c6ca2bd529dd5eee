/*
 * Sends one text to every room of the game that `room` belongs to, in the order store::game_rooms
 * returns. Each send is awaited, followed by a kBroadcastPause pause, before the next room starts.
 */
#include "handler/rounds/game_broadcast.h"

#include <vector>

#include "db/database.h"
#include "db/game_config.h"
#include "handler/rounds/bill_send.h"
#include "handler/sends/send_paths.h"
#include "runtime/sleeper.h"

namespace zelk {

boost::asio::awaitable<void> broadcast_to_game_rooms(HandlerCtx ctx, std::string room, std::string text,
                                                     std::shared_ptr<Sleeper> sleeper) {
  // Null falls back to real time, so tests can pass a sleeper that skips the waits.
  const std::shared_ptr<Sleeper> pause = sleeper_or_real(std::move(sleeper));
  const std::vector<std::string> rooms = store::game_rooms(*ctx.db, room);
  for (const std::string& target : rooms) {
    auto send = send_room_text_owned(ctx, target, text);
    co_await std::move(send);
    co_await pause->sleep_for(kBroadcastPause);
  }
}

}  // namespace zelk
