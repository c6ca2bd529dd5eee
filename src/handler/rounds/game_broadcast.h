#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "handler/handler_ctx.h"

namespace zelk {

class Sleeper;

// The pause after each room of a broadcast, the last one too, so that the
// caller's next message never follows the last room's at once.
inline constexpr std::chrono::milliseconds kBroadcastPause{300};

}  // namespace zelk
