#include "handler/sends/render_tasks.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "result_image/bill_images.h"
#include "result_image/round_bill_image.h"
#include "result_image/trend_images.h"
#include "runtime/blocking_pool.h"

namespace zelk {

namespace {

// Runs `render` on the blocking pool; the caller waits, so the job may keep
// its answer in the caller's frame. (Callables and awaitables are named
// locals before they are awaited: GCC 12 can destroy temporaries inside a
// co_await expression twice.)
template <class Rendered>
boost::asio::awaitable<Result<Result<Rendered>>> on_pool(std::function<Result<Rendered>()> render) {
  using Answer = Result<Result<Rendered>>;
  std::optional<Result<Rendered>> rendered;
  std::function<void()> job = [&rendered, &render] { rendered.emplace(render()); };
  auto task = run_blocking(std::move(job));
  auto ran = co_await std::move(task);
  if (!ran) co_return Answer(boost::system::in_place_error, std::move(ran).error());
  co_return Answer(boost::system::in_place_value, std::move(*rendered));
}

using RenderedImages = std::vector<RenderedImage>;

}  // namespace

boost::asio::awaitable<RenderImagesTaskResult> render_round_bill_image_task(GameRound round,
                                                                            std::vector<RoundResultLine> lines,
                                                                            bool show_odd_even, bool show_big_small) {
  std::function<Result<RenderedImages>()> render = [&] {
    return render_round_bill_image(round, lines, show_odd_even, show_big_small);
  };
  auto task = on_pool(std::move(render));
  co_return co_await std::move(task);
}

boost::asio::awaitable<RenderImagesTaskResult> render_bill_image_task(BillSummary summary, PlayKind kind) {
  std::function<Result<RenderedImages>()> render = [&] { return render_bill_image(summary, kind); };
  auto task = on_pool(std::move(render));
  co_return co_await std::move(task);
}

boost::asio::awaitable<RenderImagesTaskResult> render_bet_list_image_task(std::int64_t issue,
                                                                          std::vector<BetListEntry> entries,
                                                                          double odd_total, double even_total,
                                                                          double small_total, double big_total) {
  std::function<Result<RenderedImages>()> render = [&] {
    return render_bet_list_image(issue, entries, odd_total, even_total, small_total, big_total);
  };
  auto task = on_pool(std::move(render));
  co_return co_await std::move(task);
}

boost::asio::awaitable<RenderTaskResult> render_trend_image_task(std::vector<LotteryDraw> draws, std::uint32_t cols,
                                                                 std::uint32_t rows, bool sum_mode, bool big_small) {
  std::function<Result<RenderedImage>()> render = [&] {
    return render_trend_image(draws, cols, rows, sum_mode, big_small);
  };
  auto task = on_pool(std::move(render));
  co_return co_await std::move(task);
}

boost::asio::awaitable<RenderTaskResult> render_dice_trend_image_task(std::vector<std::int64_t> values) {
  std::function<Result<RenderedImage>()> render = [&] { return render_dice_trend_image(values); };
  auto task = on_pool(std::move(render));
  co_return co_await std::move(task);
}

}  // namespace zelk
