#include "lib/bill_send_commands.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "db/bill.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/lottery_draws.h"
#include "db/rounds.h"
#include "db/settings.h"
#include "lib/bill_commands.h"
#include "lib/page_events.h"
#include "lottery/lottery_client.h"
#include "lottery/lottery_loop.h"
#include "platform/app.h"
#include "result_image/bill_images.h"
#include "result_image/bill_workbook.h"
#include "result_image/round_bill_image.h"
#include "result_image/trend_images.h"
#include "runtime/blocking_pool.h"
#include "runtime/sleeper.h"
#include "util/saturating.h"
#include "util/time.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

namespace {

constexpr const char* kNotConnected = "Marlo API 未连接";
constexpr const char* kNoRoundToSend = "暂无可发送的开奖场次";
constexpr const char* kNoDrawData = "暂无开奖数据";
constexpr const char* kTrendSent = "已发送走势图";

Error with_causes(const Error& e) { return Error(e.full()); }

boost::asio::awaitable<Result<void>> send_image_to(std::shared_ptr<WxApiClient> wx, std::string target,
                                                   RenderedImage image) {
  auto send = wx->send_image_bytes(std::move(target), std::move(image.path), std::move(image.png));
  auto sent = co_await std::move(send);
  if (!sent) co_return with_causes(sent.error());
  co_return Result<void>{};
}

// The images of one bill, in order, each one's bytes let go once it is
// sent; stops at the first that fails.
boost::asio::awaitable<Result<void>> send_images_to(std::shared_ptr<WxApiClient> wx, std::string target,
                                                    std::vector<RenderedImage> images) {
  for (RenderedImage& image : images) {
    auto send = send_image_to(wx, target, std::move(image));
    auto sent = co_await std::move(send);
    if (!sent) co_return sent.error();
  }
  co_return Result<void>{};
}

// The dice room's chart: its newest rounds, whatever their session.
Result<RenderedImage> render_dice_room_trend(Database& db, const std::string& room_wxid) {
  auto rounds = store::list_rounds(db, room_wxid, kTrendChartRounds);
  if (!rounds) return rounds.error();
  if (rounds->empty()) return Error(kNoDrawData);
  std::vector<std::int64_t> values;
  values.reserve(rounds->size());
  for (const GameRound& r : *rounds) values.push_back(truncate_to_i64(r.banker_amount));
  auto image = render_dice_trend_image(values);
  if (!image) return with_causes(image.error());
  return image;
}

// The lottery room's chart from the stored draws of lottery `code`.
Result<RenderedImage> render_lottery_room_trend(Database& db, const std::string& target, std::uint32_t code) {
  auto draws = store::list_draws(db, code, kTrendChartDraws);
  if (!draws) return draws.error();
  if (draws->empty()) return Error(kNoDrawData);
  const TrendGrid grid = trend_grid_of(store::load_settings(db));
  auto config = store::get_game_config(db, target);
  const bool sum_mode = config && config->sum_mode;  // unreadable: the first number decides
  // One chart: the big/small one only where odd/even is not played at all.
  const bool big_small = !shown_pairs(store::play_kind(db, target)).odd_even;
  auto image = render_trend_image(*draws, grid.cols, grid.rows, sum_mode, big_small);
  if (!image) return with_causes(image.error());
  return image;
}

}  // namespace

boost::asio::awaitable<Result<void>> send_bill_image(App app, std::shared_ptr<Database> db,
                                                     std::shared_ptr<WxApiClient> wx, std::string room_wxid) {
  auto rounds = store::list_rounds(*db, room_wxid, 1);
  if (!rounds) co_return rounds.error();
  if (rounds->empty()) co_return Error(kNoRoundToSend);
  if (!wx->is_connected()) co_return Error(kNotConnectedForGroup);
  const GameRound round = rounds->front();
  const ShownPairs tags = shown_pairs(store::play_kind(*db, room_wxid));
  auto config = store::get_game_config(*db, room_wxid);
  const bool sum_mode = config && config->sum_mode;  // unreadable: the first number decides
  auto images = render_round_bill_image(round, DrawDisplay{sum_mode, tags.odd_even, tags.big_small});
  if (!images) co_return with_causes(images.error());

  auto send = send_images_to(wx, base_room_id(room_wxid), std::move(*images));
  auto sent = co_await std::move(send);
  if (!sent) co_return sent.error();
  emit_log(app, "ok", fmt::format("已手动发送第{}期账单到群", round.round_no));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<BillExport>> close_bill(App app, std::shared_ptr<Database> db,
                                                      std::shared_ptr<WxApiClient> wx, std::string room_wxid,
                                                      std::optional<bool> send_to_group) {
  // Rounds carry whole seconds. A round settled in the second of the click,
  // before it, carries that second, so the cut is the next one. The bill is
  // read only once the clock has reached the cut: a round stamped before it
  // has been stored by then (the store stamps a round under the hold that
  // stores it), and every round settled from then on is stamped at the cut
  // or later and belongs to the next period.
  const auto clicked = std::chrono::system_clock::now();
  const auto cut_at = std::chrono::floor<std::chrono::seconds>(clicked) + std::chrono::seconds(1);
  const std::int64_t cut = cut_at.time_since_epoch().count();
  std::shared_ptr<Sleeper> sleeper;
  if (auto registered = app.try_state<BillCloseTiming>()) sleeper = registered->sleeper;
  if (!sleeper) sleeper = std::make_shared<RealTime>();
  auto waiting = sleeper->sleep_for(std::chrono::duration_cast<Sleeper::Duration>(cut_at - clicked));
  co_await std::move(waiting);
  auto closing = close_bill_at(std::move(app), std::move(db), std::move(wx), std::move(room_wxid),
                               send_to_group.value_or(false), cut);
  Result<BillExport> closed = co_await std::move(closing);
  co_return closed;
}

boost::asio::awaitable<Result<BillExport>> close_bill_at(App app, std::shared_ptr<Database> db,
                                                         std::shared_ptr<WxApiClient> wx, std::string room_wxid,
                                                         bool send_to_group, std::int64_t cut) {
  // The closed bill ends before the cut and the next one starts at it, so
  // no round is in both bills or in neither.
  auto bill = store::bill_summary(*db, room_wxid, std::nullopt, cut);
  if (!bill) co_return bill.error();
  if (bill->rounds.empty()) co_return Error(kBillHasNoRounds);
  auto images = render_bill_image(*bill, bill_play_kind(room_wxid, store::play_kind(*db, room_wxid)));
  if (!images) co_return with_causes(images.error());
  auto workbook = write_bill_xlsx(*bill);
  if (!workbook) co_return with_causes(workbook.error());

  BillExport answer;
  // The record names one image: a long bill's first part (the others are
  // beside it in the same folder).
  answer.image_path = path_text(images->front().path);
  if (!send_to_group) images->clear();  // only a send needs the bytes
  answer.excel_path = path_text(*workbook);
  answer.round_count = static_cast<std::int64_t>(bill->rounds.size());

  if (send_to_group) {
    if (!wx->is_connected()) co_return Error(kNotConnectedForGroup);
    auto send = send_images_to(wx, base_room_id(room_wxid), std::move(*images));
    auto sent = co_await std::move(send);
    if (!sent) co_return sent.error();
  }
  if (auto opened = store::set_bill_start_time(*db, room_wxid, cut); !opened) co_return opened.error();
  open_in_explorer(app, *workbook);
  // Where the files are, for an operator whose desktop shows no folder.
  emit_log(app, "ok", fmt::format("已结账：{} 场，Excel 已导出：{}，账单图：{}", answer.round_count, answer.excel_path,
                                  answer.image_path));
  emit_data_changed(app);
  co_return answer;
}

boost::asio::awaitable<Result<std::string>> test_send_trend_image(App app, std::shared_ptr<Database> db,
                                                                  std::shared_ptr<WxApiClient> wx,
                                                                  std::shared_ptr<LotteryClient> lottery,
                                                                  std::string room_wxid) {
  if (!wx->is_connected()) co_return Error(kNotConnected);
  const std::string target = base_room_id(room_wxid);
  Result<RenderedImage> image = Error("");
  std::function<void()> render;
  if (is_dice_room(room_wxid)) {
    render = [&] { image = render_dice_room_trend(*db, room_wxid); };
  } else {
    auto backfill = backfill_recent_draws(app, db, lottery, now_ts());
    co_await std::move(backfill);
    // The source as it is now: the operator may have switched it meanwhile.
    render = [&, code = lottery->source().code] { image = render_lottery_room_trend(*db, target, code); };
  }
  // On the blocking pool: a chart takes a while, and the page's other calls
  // are answered meanwhile.
  auto rendering = run_blocking(std::move(render));
  if (auto ran = co_await std::move(rendering); !ran) co_return std::move(ran).error();
  if (!image) co_return image.error();

  auto send = send_image_to(wx, target, std::move(*image));
  auto sent = co_await std::move(send);
  if (!sent) co_return sent.error();
  emit_log(app, "ok", kTrendSent);
  co_return ok_text(kTrendSent);
}

}  // namespace zelk
