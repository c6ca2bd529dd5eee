#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "handler/sends/group_replies.h"
#include "handler/handler_ctx.h"
#include "handler/sends/send_moment.h"
#include "handler/sends/send_retry.h"
#include "result_image/rendered_image.h"

namespace zelk {

// The three send paths between the handlers / the round flow and the chat
// client. Targets are conversation ids ("R:" group, "S:" user), handed on
// unchanged. Like every coroutine here they take their arguments by value.

// Sends `message` to `target` only when no webhook address is configured (a
// configured one diverts it, and sends nothing: what a webhook would expect
// is not known to us) and the chat client is connected. Ends when the request has ended; its outcome is dropped without
// a log line: a lost round text must not stop the round flow.
boost::asio::awaitable<void> send_room_text_owned(HandlerCtx ctx, std::string target, std::string message);
// The same; kept as its own name for the callers that hand over a borrowed text.
boost::asio::awaitable<void> send_room_text(HandlerCtx ctx, std::string target, std::string message);

// Sends a rendered image under the same two tests: its bytes as they are,
// never read back from its file (a webhook address takes its path). True
// when the image went to the chat client or a webhook address took it;
// false when not connected or the send failed (the caller then decides,
// e.g. sends text).
boost::asio::awaitable<bool> send_room_image(HandlerCtx ctx, std::string target, RenderedImage image);
// The same for an image file known by its path alone, read whole when sent;
// one that cannot be read is not sent (false).
boost::asio::awaitable<bool> send_room_image(HandlerCtx ctx, std::string target, std::string path);

// One try of send_room_text_owned, telling how far it got (kSent also when
// a webhook address took it, kOffline when the chat client is not
// connected), for a caller that tries again (SendRetry).
boost::asio::awaitable<SendTry> try_room_text(HandlerCtx ctx, std::string target, std::string message);
// One try of send_room_image (of the image's bytes), the same way.
boost::asio::awaitable<SendTry> try_room_image(HandlerCtx ctx, std::string target, RenderedImage image);
// One try of a text straight to the chat client (WxApiClient::send_text, as
// the bills' texts go: no webhook), kOffline when it is not connected.
boost::asio::awaitable<SendTry> try_client_text(HandlerCtx ctx, std::string target, std::string message);

// send_room_text_owned of a text whose moment lasts (tagged `tag`): with
// `retry`, tried again by its rules until it goes out; without, once. True
// when it went out (the client answered it, or a webhook address took it).
boost::asio::awaitable<bool> send_room_text_lasting(HandlerCtx ctx, std::shared_ptr<SendRetry> retry,
                                                    std::string target, std::string message, SendTag tag);

// A reply that mentions `mention_id`, sent in the background: returns at
// once, never waits for the chat client. Not connected: nothing is queued and
// the reply is lost, silently. The webhook setting plays no part here. The
// replies wait in the program's one backlog (ctx.replies) and go out oldest first,
// at most kGroupSendPermits at once (each as group_send_task does), so two
// replies to one group need not arrive in the order they were queued. A
// reply whose moment has passed when its turn comes (`tag`, has_outlived: an
// answer to a bet of an issue the room has left) is dropped; when
// kGroupSendBacklog replies wait already, the outlived ones make room, else
// the oldest. Outlived replies are one "warn" line for all dropped at once;
// the oldest ones given up while the backlog stays full are one "warn" line
// with their count when the stretch ends (GroupReplies::take).
// Judging the waiting replies of a full backlog reads the store on the
// calling thread, under the store's mutex.
void spawn_group_send(const HandlerCtx& ctx, std::string_view target, std::string_view mention_id,
                      std::string_view message, SendTag tag = {});

// The body of one background send: waits for one of the kGroupSendPermits
// permits of ctx.replies, sends with the mention and, when that fails, logs one "warn" line
// with the whole cause chain and sends the same text without the mention
// (whose outcome is dropped). The permit is held until both attempts are over.
boost::asio::awaitable<void> group_send_task(HandlerCtx ctx, std::string target, std::string mention_id,
                                             std::string message);

}  // namespace zelk
