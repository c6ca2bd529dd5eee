#include "runtime/blocking_pool.h"

#include <algorithm>
#include <exception>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelk {

namespace asio = boost::asio;

std::size_t blocking_pool_threads() { return std::max(2U, std::thread::hardware_concurrency()); }

asio::thread_pool& blocking_pool() {
  // Never destroyed: a render still running at exit must not race the
  // destruction of its pool.
  static asio::thread_pool* const pool = new asio::thread_pool(blocking_pool_threads());
  return *pool;
}

namespace {

asio::awaitable<void> run_job(std::function<void()> job) {
  job();
  co_return;
}

}  // namespace

asio::awaitable<Result<void>> run_blocking(std::function<void()> job) {
  try {
    auto child = run_job(std::move(job));
    co_await asio::co_spawn(blocking_pool().get_executor(), std::move(child), asio::use_awaitable);
  } catch (...) {
    co_return Error(current_exception_text());
  }
  co_return Result<void>();
}

}  // namespace zelk
