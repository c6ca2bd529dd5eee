#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/bill.h"
#include "db/lottery_draws.h"
#include "db/rounds.h"
#include "game/round_rules.h"
#include "handler/sends/bill_image_source.h"
#include "result_image/bet_list.h"
#include "result_image/rendered_image.h"
#include "result_image/table.h"
#include "util/error.h"

namespace zelk {

class Semaphore;

// The image renders that async code runs on the pool of blocking threads
// and waits for. Each task owns its inputs (the caller's data may change
// meanwhile), runs its renderer once and hands back what it returned. The
// outer result fails when the task itself did not return (the renderer threw);
// the inner one is the renderer's own answer.
// The images carry their bytes (RenderedImage): hand them on to their sends.
using RenderTaskResult = Result<Result<RenderedImage>>;
// The same for the tables, whose renderers give their images in order.
using RenderImagesTaskResult = Result<Result<std::vector<RenderedImage>>>;

boost::asio::awaitable<RenderImagesTaskResult> render_bill_image_task(BillSummary summary, PlayKind kind);
boost::asio::awaitable<RenderTaskResult> render_trend_image_task(std::vector<LotteryDraw> draws, std::uint32_t cols,
                                                                 std::uint32_t rows, bool sum_mode, bool big_small);
boost::asio::awaitable<RenderTaskResult> render_dice_trend_image_task(std::vector<std::int64_t> values);

// Why a render task gave no image: the task itself did not return (`task`:
// the renderer threw), or the renderer refused with `error`.
struct RenderFailure {
  Error error;
  bool task = false;
};
using RenderFailed = std::function<void(const RenderFailure&)>;

// The images of `table`, each drawn on the blocking pool when it is taken,
// under one permit of `draws` (null: no bound) held until its canvas is
// gone; a failed one is none, after `failed` (when given) was told why.
BillImageSource table_images_on_pool(TableImages table, std::shared_ptr<Semaphore> draws,
                                     RenderFailed failed = {});

// The tables of the round bill and of the bet list, made on the blocking
// pool (the font may be read from disk) with their rows taken from the
// inputs; no image is drawn yet.
using TableTaskResult = Result<Result<TableImages>>;
boost::asio::awaitable<TableTaskResult> round_bill_table_task(GameRound round, std::vector<RoundResultLine> lines,
                                                              DrawDisplay display);
boost::asio::awaitable<TableTaskResult> bet_list_table_task(std::int64_t issue, std::vector<BetListEntry> entries,
                                                            double odd_total, double even_total, double small_total,
                                                            double big_total);

}  // namespace zelk
