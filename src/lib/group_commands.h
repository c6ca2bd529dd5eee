#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "util/error.h"

namespace zelk {

class App;
class Database;
class WxApiClient;

// The group list and the member refresh: task command bodies (see
// command_kit.h) that pull group data from the chat client program into the
// store. Nothing is held across a request but the call's own tallies.

// Makes the monitor list follow the groups the logged-in account has joined:
// every listed group is stored (a new one switched off; a stored one keeps
// its switch and the operator's remark, and takes the listed name and
// avatar), and, once the list names at least one group, every stored room
// it does not name is removed. Sends "data:changed" and answers how many
// groups were stored. A failed group request answers its own message and
// changes nothing. Does not look at the connected flag.
boost::asio::awaitable<Result<std::int64_t>> fetch_joined_groups(App app, std::shared_ptr<Database> db,
                                                                 std::shared_ptr<WxApiClient> wx);

// Copies the member lists of the game's rooms (the base room, then its
// linked room) into the players of `room_wxid`: name, avatar, home room and
// the inviter as agent. Answers the number of member entries stored; when
// none was, logs why ("warn") and answers the number of players the room
// already has. Fails with "Marlo API 未连接" when not connected, then with
// "请先选择群聊" for a blank room, and with the store's own message when a
// player cannot be stored (what was stored before stays).
boost::asio::awaitable<Result<std::int64_t>> refresh_game_members(App app, std::shared_ptr<Database> db,
                                                                  std::shared_ptr<WxApiClient> wx,
                                                                  std::string room_wxid);

}  // namespace zelk
