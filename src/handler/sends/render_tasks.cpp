/*
 * Runs the image renderers on the blocking pool for coroutines that wait on them, handing back a
 * two-layer result. on_pool is the one path every task takes: a pool job runs the renderer once
 * and keeps its answer in the waiting caller's frame; the outer layer fails when that job did not
 * return, and the inner layer is the renderer's own answer. The table tasks only build
 * TableImages. table_images_on_pool turns those into a BillImageSource whose images are drawn one
 * by one as they are taken, each under an optional semaphore permit. Each task takes its inputs by
 * value, so its by-reference lambdas stay valid while it waits.
 */
#include "handler/sends/render_tasks.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "result_image/bill_images.h"
#include "result_image/round_bill_image.h"
#include "result_image/trend_images.h"
#include "runtime/blocking_pool.h"
#include "runtime/semaphore.h"

namespace zelk {

namespace {

// Runs `render` on the blocking pool; the caller waits, so the job may keep
// its answer in the caller's frame. (Callables and awaitables are named
// locals before they are awaited: GCC 12 can destroy temporaries inside a
// co_await expression twice.)
template <class Rendered>
boost::asio::awaitable<Result<Result<Rendered>>> on_pool(std::function<Result<Rendered>()> render) {
  using Answer = Result<Result<Rendered>>;
  // Stays empty when the job does not return; it is read only after `ran` succeeded, which means
  // the emplace ran.
  std::optional<Result<Rendered>> rendered;
  // Capturing by reference is sound because this frame stays suspended at the co_await below until
  // the job has finished.
  std::function<void()> job = [&rendered, &render] { rendered.emplace(render()); };
  auto task = run_blocking(std::move(job));
  auto ran = co_await std::move(task);
  // The job did not return, so no inner result exists and the pool's error is passed on as the
  // outer one.
  if (!ran) co_return Answer(boost::system::in_place_error, std::move(ran).error());
  co_return Answer(boost::system::in_place_value, std::move(*rendered));
}

// Draws image `i` of the shared table; every call the source makes shares the one table through
// `table`.
boost::asio::awaitable<std::optional<RenderedImage>> take_drawn(std::shared_ptr<const TableImages> table,
                                                                std::size_t i, std::shared_ptr<Semaphore> draws,
                                                                RenderFailed failed) {
  std::optional<Permit> permit;
  // With `draws` null there is no bound; otherwise the render waits for a permit, so no more
  // canvases exist at once than the semaphore allows.
  if (draws) permit.emplace(co_await draws->acquire());
  std::function<Result<RenderedImage>()> render = [&] { return table->render(i); };
  auto task = on_pool(std::move(render));
  RenderTaskResult rendered = co_await std::move(task);
  permit.reset();  // the canvas is gone: only the image's bytes stay, for its send
  // The pool job itself failed, so the failure is reported with `task` true.
  if (!rendered) {
    if (failed) failed(RenderFailure{std::move(rendered).error(), true});
    co_return std::nullopt;
  }
  // The renderer returned but refused, so the failure is reported with `task` false; in both cases
  // the caller gets no image.
  if (!*rendered) {
    if (failed) failed(RenderFailure{std::move(*rendered).error(), false});
    co_return std::nullopt;
  }
  // The first dereference unwraps the pool's result and the second the renderer's.
  co_return std::move(**rendered);
}

}  // namespace

BillImageSource table_images_on_pool(TableImages table, std::shared_ptr<Semaphore> draws, RenderFailed failed) {
  // The count is read before the call, because `table` is moved in a capture of the same call, and
  // the order in which arguments are evaluated is unspecified.
  const std::size_t count = table.size();
  // The table moves into one shared_ptr, so each image drawn later shares it instead of copying
  // the whole table.
  return BillImageSource(count, [table = std::make_shared<const TableImages>(std::move(table)),
                                 draws = std::move(draws), failed = std::move(failed)](std::size_t i) {
    return take_drawn(table, i, draws, failed);
  });
}

boost::asio::awaitable<TableTaskResult> round_bill_table_task(GameRound round, std::vector<RoundResultLine> lines,
                                                              DrawDisplay display) {
  // The lambda refers to the coroutine's own by-value parameters, which live in its frame until
  // on_pool returns.
  std::function<Result<TableImages>()> make = [&] {
    return round_bill_images(round, lines, display);
  };
  auto task = on_pool(std::move(make));
  co_return co_await std::move(task);
}

boost::asio::awaitable<TableTaskResult> bet_list_table_task(std::int64_t issue, std::vector<BetListEntry> entries,
                                                            double odd_total, double even_total, double small_total,
                                                            double big_total) {
  std::function<Result<TableImages>()> make = [&] {
    // `entries` is moved into the renderer, because nothing reads it after the single render.
    return bet_list_images(issue, std::move(entries), odd_total, even_total, small_total, big_total);
  };
  auto task = on_pool(std::move(make));
  co_return co_await std::move(task);
}

boost::asio::awaitable<RenderImagesTaskResult> render_bill_image_task(BillSummary summary, PlayKind kind) {
  std::function<Result<std::vector<RenderedImage>>()> render = [&] { return render_bill_image(summary, kind); };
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
