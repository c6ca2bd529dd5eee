#pragma once

#include <cstddef>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "util/error.h"

namespace boost::asio {
class thread_pool;
}

namespace zelk {

// The pool of blocking threads: image rendering, workbook writing, image
// decoding, so that no runtime thread is held up by them. One for the whole
// process, created on first use and never stopped (it ends with the
// process).
boost::asio::thread_pool& blocking_pool();
// How many threads blocking_pool() runs.
std::size_t blocking_pool_threads();

// Runs `job` on the blocking pool and resumes the caller on its own executor
// once `job` has ended. Fails with the text of an exception that escaped
// `job` (the task failed rather than returning). The caller stays
// suspended until then, even when it is cancelled meanwhile, so `job` may
// refer to the caller's locals.
boost::asio::awaitable<Result<void>> run_blocking(std::function<void()> job);

}  // namespace zelk
