#pragma once

#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/bill.h"
#include "db/lottery_draws.h"
#include "db/rounds.h"
#include "game/round_rules.h"
#include "result_image/bet_list.h"
#include "result_image/rendered_image.h"
#include "util/error.h"

namespace zelk {

// The image renders that async code runs on the pool of blocking threads
// and waits for. Each task owns its inputs (the caller's data may change
// meanwhile), runs its renderer once and hands back what it returned. The
// outer result fails when the task itself did not return (the renderer threw);
// the inner one is the renderer's own answer.
// The images carry their bytes (RenderedImage): hand them on to their sends.
using RenderTaskResult = Result<Result<RenderedImage>>;
// The same for the tables, whose renderers give their images in order.
using RenderImagesTaskResult = Result<Result<std::vector<RenderedImage>>>;

boost::asio::awaitable<RenderImagesTaskResult> render_round_bill_image_task(GameRound round,
                                                                            std::vector<RoundResultLine> lines,
                                                                            bool show_odd_even, bool show_big_small);
boost::asio::awaitable<RenderImagesTaskResult> render_bill_image_task(BillSummary summary, PlayKind kind);
boost::asio::awaitable<RenderImagesTaskResult> render_bet_list_image_task(std::int64_t issue,
                                                                          std::vector<BetListEntry> entries,
                                                                          double odd_total, double even_total,
                                                                          double small_total, double big_total);
boost::asio::awaitable<RenderTaskResult> render_trend_image_task(std::vector<LotteryDraw> draws, std::uint32_t cols,
                                                                 std::uint32_t rows, bool sum_mode, bool big_small);
boost::asio::awaitable<RenderTaskResult> render_dice_trend_image_task(std::vector<std::int64_t> values);

}  // namespace zelk
