// The renderers against the PNG encoding they cannot avoid: the round bill
// of a 40-row round and the trend chart of 120 draws, each beside the
// encoding and writing of a blank canvas of the same size.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "db/lottery_draws.h"
#include "db/rounds.h"
#include "result_image/canvas.h"
#include "result_image/round_bill_image.h"
#include "result_image/trend_images.h"

namespace zelk::bench {
namespace {

constexpr int kBillRows = 40;
constexpr int kTrendDraws = 120;
constexpr std::uint32_t kTrendCols = 15;  // the settings' defaults
constexpr std::uint32_t kTrendRows = 10;
constexpr std::uint32_t kBillWidth = 790;
constexpr std::uint32_t kBillHeight = 126 + 34 * kBillRows;

// Images land in a scratch folder of their own.
const ScratchDir& scratch() {
  static const ScratchDir* dir = [] {
    auto* made = new ScratchDir();
    setenv("APPDATA", made->path().c_str(), 1);
    return made;
  }();
  return *dir;
}

void fail(const Error& e) {
  std::fprintf(stderr, "%s\n", e.full().c_str());
  std::abort();
}

GameRound forty_row_round() {
  nlohmann::json results = nlohmann::json::array();
  for (int i = 0; i < kBillRows; ++i) {
    results.push_back({{"player_wxid", fmt::format("p{}", i)},
                       {"player_name", fmt::format("玩家{}", i)},
                       {"direction", i % 4 == 0 ? "大" : (i % 2 == 0 ? "双" : "单")},
                       {"bet", 100.0 + i},
                       {"delta", i % 3 == 0 ? -100.0 - i : 95.0 + i},
                       {"remaining_score", 1000.0 + 10 * i}});
  }
  GameRound round;
  round.room_wxid = "bench@chatroom";
  round.round_no = 3456789;
  round.banker_digits = "3,5,9";
  round.create_time = 1704081780;
  round.detail_json = nlohmann::json{{"results", results}}.dump(2);
  return round;
}

void BM_RoundBillImage(benchmark::State& state) {
  scratch();
  const GameRound round = forty_row_round();
  for (auto _ : state) {
    auto path = render_round_bill_image(round, true, true);
    if (!path) fail(path.error());
    std::filesystem::remove(*path);
  }
}
BENCHMARK(BM_RoundBillImage)->Unit(benchmark::kMillisecond);

void encode_blank(benchmark::State& state, std::uint32_t width, std::uint32_t height) {
  auto canvas = Canvas::create(width, height, palette::kWhite);
  if (!canvas) fail(canvas.error());
  const auto path = scratch().path() / "blank.png";
  for (auto _ : state) {
    if (auto saved = save_png(*canvas, path); !saved) fail(saved.error());
    std::filesystem::remove(path);  // as the renders' files are, so both pay the same file costs
  }
}

void BM_BlankPngOfRoundBillSize(benchmark::State& state) { encode_blank(state, kBillWidth, kBillHeight); }
BENCHMARK(BM_BlankPngOfRoundBillSize)->Unit(benchmark::kMillisecond);

void BM_TrendImage(benchmark::State& state) {
  scratch();
  std::vector<LotteryDraw> draws(kTrendDraws);
  for (int i = 0; i < kTrendDraws; ++i) draws[i].first_num = (i * 7 + i / 3) % 10;
  for (auto _ : state) {
    auto path = render_trend_image(draws, kTrendCols, kTrendRows, false, false);
    if (!path) fail(path.error());
    std::filesystem::remove(*path);
  }
}
BENCHMARK(BM_TrendImage)->Unit(benchmark::kMillisecond);

void BM_BlankPngOfTrendSize(benchmark::State& state) { encode_blank(state, kTrendCols * 40, kTrendRows * 40); }
BENCHMARK(BM_BlankPngOfTrendSize)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  return zelk::bench::run_with_ratios(
      argc, argv, {{"BM_RoundBillImage", "BM_BlankPngOfRoundBillSize"}, {"BM_TrendImage", "BM_BlankPngOfTrendSize"}});
}
