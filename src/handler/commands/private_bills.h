#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "handler/handler_ctx.h"

namespace zelk {

class Sleeper;

// An admin's private "账单": sends into the private conversation `target`
// the current bill of every active game room that has settled rounds, one
// after the other with 0.6 s after each (the image when bill_as_image is on
// and it renders, the ranking text otherwise or as its fallback), or the
// notice that there is none; then logs "私聊账单已回复：{target}（{n}张）".
// While the chat client is not connected nothing is sent. A room whose bill
// cannot be computed is logged and skipped. `sleeper` makes the pauses
// (null: real time). Runs inside the caller's task, which waits for it.
boost::asio::awaitable<void> reply_bills_privately(HandlerCtx ctx, std::string target,
                                                   std::shared_ptr<Sleeper> sleeper = nullptr);

}  // namespace zelk
