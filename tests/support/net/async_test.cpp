#include "support/net/async_test.h"

#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

namespace zelk::testing {

void run_async(boost::asio::io_context& io, std::function<boost::asio::awaitable<void>()> body,
               const std::function<std::string()>& told) {
  bool done = false;
  std::exception_ptr escaped;
  boost::asio::cancellation_signal cancel;
  boost::asio::co_spawn(
      io, [body = std::move(body)]() -> boost::asio::awaitable<void> { co_await body(); },
      boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
        done = true;
        escaped = e;
        io.stop();
      }));
  io.restart();
  io.run_for(kHungTestLimit);
  io.restart();
  if (!done) {
    const std::string log = told ? told() : std::string();
    // The hung body is cancelled and unwound now, while the fixture it works
    // on is whole: left suspended, it would go on when the fixture's
    // destructor runs the io_context again, after the members it uses are gone.
    cancel.emit(boost::asio::cancellation_type::terminal);
    while (!done && io.poll() > 0) {
    }
    io.restart();
    ADD_FAILURE() << "the test body did not finish within " << kHungTestLimit.count() << " s (hung?)\n" << log;
    return;
  }
  if (escaped) std::rethrow_exception(escaped);
}

RuntimeThreads::RuntimeThreads(boost::asio::io_context& io, unsigned count) : io_(io) {
  io_.restart();
  for (unsigned i = 0; i < count; ++i) {
    threads_.emplace_back([this] {
      // Kept running while the test waits for work that has not come yet.
      auto work = boost::asio::make_work_guard(io_);
      io_.run();
    });
  }
}

RuntimeThreads::~RuntimeThreads() {
  io_.stop();
  for (std::thread& t : threads_) t.join();
  io_.restart();
}

}  // namespace zelk::testing
