/*
 * Prunes the round images in a loop until stopped. Each pass runs prune_round_images on the
 * blocking pool at the clock's current time, then sleeps the short pause if the pass left more,
 * else the long one. Only the first of consecutive failures is logged.
 */
#include "lib/round_image_pruner.h"

#include <functional>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "result_image/image_files.h"
#include "runtime/blocking_pool.h"
#include "runtime/sleeper.h"

namespace zelk {

boost::asio::awaitable<void> round_image_pruning_task(App app, std::filesystem::path folder,
                                                      std::shared_ptr<Sleeper> sleeper, std::shared_ptr<Clock> clock,
                                                      std::optional<StopToken> stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  bool failing = false;  // the last pass failed, and said so
  for (;;) {
    if (stop && stop->fired()) co_return;
    std::optional<Result<RoundImagePrune>> pass;
    // The time is read once, before the job leaves; the job writes `pass` by reference, which is
    // read only after the await resumes.
    std::function<void()> job = [&pass, &folder, now = clock->now()] { pass.emplace(prune_round_images(folder, now)); };
    auto running = run_blocking(std::move(job));
    Result<void> ran = co_await std::move(running);
    // When the job could not run, its error becomes the pass's error, so `pass` always holds a
    // value below.
    if (!ran) pass.emplace(std::move(ran).error());
    bool more = false;
    if (*pass) {
      failing = false;
      more = (*pass)->more;
    } else if (!failing) {
      failing = true;
      emit_log(app, "warn", fmt::format("清理图片失败: {}", pass->error().full()));
    }
    const Sleeper::Duration pause =
        more ? Sleeper::Duration(kRoundImagePruneSoon) : Sleeper::Duration(kRoundImagePruneEvery);
    if (!stop) {
      co_await sleeper->sleep_for(pause);
      continue;
    }
    auto raced = co_await (sleeper->sleep_for(pause) || stop->wait());
    if (raced.index() == 1) co_return;
  }
}

}  // namespace zelk
