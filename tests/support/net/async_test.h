#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace zelk::testing {

// How long run_async lets a body run: a safety net against a hung test,
// never a wait, so generous that a busy machine never reaches it.
inline constexpr std::chrono::seconds kHungTestLimit{180};

// Runs `body` on `io` (in this thread) until it finishes, rethrowing what
// escapes it; a body still running after kHungTestLimit fails the test.
// Other work on `io` (servers, listeners) runs alongside and is left
// suspended afterwards.
void run_async(boost::asio::io_context& io, std::function<boost::asio::awaitable<void>()> body);

}  // namespace zelk::testing
