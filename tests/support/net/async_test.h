#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace zelk::testing {

// How long run_async lets a body run: a safety net against a hung test,
// never a wait, so generous that a busy machine never reaches it (a table
// row that plays an hour of a half-hourly lottery second by second took
// over three minutes at load 30), and below CTest's own limit, so that a
// hung body still fails with its run log.
inline constexpr std::chrono::seconds kHungTestLimit{900};

// Runs `body` on `io` (in this thread) until it finishes, rethrowing what
// escapes it; a body still running after kHungTestLimit fails the test,
// with what `told` answers then (what the code under test logged) in the
// message, and is then cancelled and given its chance to unwind before this
// returns. Other work on `io` (servers, listeners) runs alongside and is
// left suspended afterwards.
void run_async(boost::asio::io_context& io, std::function<boost::asio::awaitable<void>()> body,
               const std::function<std::string()>& told = {});

// `io` run by `count` threads of its own while the object lives, as the
// program runs its runtime, so that what the test starts meets itself on
// several threads. Going away stops `io` and joins them; suspended work is
// left as it stands.
class RuntimeThreads {
 public:
  RuntimeThreads(boost::asio::io_context& io, unsigned count);
  ~RuntimeThreads();
  RuntimeThreads(const RuntimeThreads&) = delete;
  RuntimeThreads& operator=(const RuntimeThreads&) = delete;

 private:
  boost::asio::io_context& io_;
  std::vector<std::thread> threads_;
};

}  // namespace zelk::testing
