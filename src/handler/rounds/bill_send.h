#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "handler/handler_ctx.h"
#include "handler/sends/bill_image_source.h"
#include "handler/sends/send_moment.h"

namespace zelk {

class SendRetry;
class Sleeper;

// The one way in which bill-like messages leave: round bills, bet lists and
// the private bills.

// A longer text goes out in numbered parts of this many lines.
inline constexpr std::size_t kBillPartLines = 30;

// Sends `images` (the parts of one bill, in order, 0.4 s apart) when the
// setting bill_as_image is on and images are given, through
// send_room_image: each image is taken (a table's drawn) once the one
// before it was sent, and its bytes are let go once it is sent. When one of
// them cannot be had or fails to go (the rest are then not taken), or
// otherwise, `text`: whole through WxApiClient::send_text (no connected
// test) when it has at most 30 lines, else in parts of 30 lines, each
// ending "\n（i/n）" and followed by a 0.4 s pause (the last one too).
// Failures are logged as "warn" lines, never returned (an image that could
// not be had, by whoever made it); settings that cannot be read count as
// images off. `sleeper` makes the pauses (null: real time). Runs inside the
// caller's task; arguments by value.
boost::asio::awaitable<void> send_bill_with_fallback(HandlerCtx ctx, std::string target, std::string text,
                                                     BillImageSource images,
                                                     std::shared_ptr<Sleeper> sleeper = nullptr);

// A bill of several text parts told in part before: how many of its first
// parts went out, and what is called (null: nothing) as each further part
// goes out, with its number from 1. With a caller that counts the parts, a
// part that does not go out ends the bill there (false), so that the parts
// told are always the first ones.
struct BillParts {
  std::size_t told = 0;
  std::function<void(std::size_t part)> went_out;
};

// send_bill_with_fallback of a bill in a group's send queue (`tag` names
// it): with `retry`, every image and every text part is tried again by its
// rules until it goes out, and an image only given up (refused again and
// again) is replaced by the text; the text waits while the chat client is
// not connected. Without `retry`, send_bill_with_fallback itself. True
// when every image or part went out (with `retry`; without, always).
// `parts`: the text parts told before are left out (and the images with
// them: the text goes on), and each part is reported as it goes out.
boost::asio::awaitable<bool> send_bill_until_sent(HandlerCtx ctx, std::shared_ptr<SendRetry> retry, SendTag tag,
                                                  std::string target, std::string text, BillImageSource images,
                                                  std::shared_ptr<Sleeper> sleeper = nullptr, BillParts parts = {});

// The sleeper to use: `sleeper`, or real time when null.
std::shared_ptr<Sleeper> sleeper_or_real(std::shared_ptr<Sleeper> sleeper);

}  // namespace zelk
