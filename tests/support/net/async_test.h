#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace zelk::testing {

// Runs `body` on `io` (in this thread) until it finishes, rethrowing what
// escapes it. `limit` is a safety net against a hung test, never a wait: a
// body still running then fails the test. Other work on `io` (servers,
// listeners) runs alongside and is left suspended afterwards.
void run_async(boost::asio::io_context& io, std::function<boost::asio::awaitable<void>()> body,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace zelk::testing
