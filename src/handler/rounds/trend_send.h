#pragma once

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "handler/handler_ctx.h"

namespace zelk {

// The two trend chart senders. They never fail: every failure is one "warn"
// line and the sender ends; nothing is retried or sent instead.

// Refreshes the stored draws of today and yesterday, renders the trend chart
// of the newest 120 draws of the current lottery (trend_cols x trend_rows,
// 15 x 10 when the settings cannot be read) on the blocking pool and sends
// it to `room` with send_room_image, calling `before_send` (when given)
// once the chart is drawn, right before it is handed to the send path. Does
// not look at send_images: the round flow checks it before calling.
boost::asio::awaitable<void> send_trend_chart(HandlerCtx ctx, std::string room, bool sum_mode, bool big_small,
                                              std::function<void()> before_send = {});

// With send_images on, renders the dice trend of the current session of the
// dice room `room` (its newest 120 rounds) on the calling task and sends it
// with WxApiClient::send_image_bytes to the room's id without "#dice" (no
// connected test).
boost::asio::awaitable<void> send_dice_trend(HandlerCtx ctx, std::string room);

}  // namespace zelk
