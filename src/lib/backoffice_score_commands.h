#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/app.h"
#include "util/error.h"

namespace zelk {

class Database;
class WxApiClient;

// The back office's point moves and agent bindings, task bodies (see
// command_kit.h). A store failure answers the error's own message and sends
// nothing; after a stored change "data:changed" ({}) goes to the page.

// Moves `delta` points (above 0 adds, below 0 takes) as the super
// administrator from the back office, without the role rules of the chat.
// Unless `delta` is 0 or the chat client is not connected, the group (the
// room id without "#dice") is then told "@{name} 已上|下{|delta|} 分，余额
// {balance}", mentioning the player, or without the mention when the client
// refuses that; the notice goes through the group's send queue
// (RoundFlowShares::sends), so the page is answered once the move is stored,
// whatever the client does. A `delta` that is not a finite number fails with
// "上下分金额无效" before anything is stored.
boost::asio::awaitable<Result<void>> adjust_game_score(App app, std::shared_ptr<Database> db,
                                                       std::shared_ptr<WxApiClient> wx, std::string room_wxid,
                                                       std::string player_wxid, std::string player_name,
                                                       double delta);

// Binds the player (created when missing) to the agent; an agent id that is
// blank after trimming removes the binding.
boost::asio::awaitable<Result<void>> bind_player_agent(App app, std::shared_ptr<Database> db, std::string room_wxid,
                                                       std::string player_wxid, std::string agent_id,
                                                       std::string agent_name);

}  // namespace zelk
