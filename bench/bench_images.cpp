// The renderers against the PNG encoding they cannot avoid: the round bill
// of a 40-row round, the trend chart of 120 draws and the dice trend chart of
// a 120-round session, each beside the encoding and writing of a blank canvas
// of the same size. The dice chart, the largest, also prints the peak memory
// of a render (peak_MB: the process's peak resident size, reset before each
// run, less what was resident before it).
#include <malloc.h>

#include <algorithm>
#include <fstream>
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
constexpr int kDiceRounds = 120;
// Faces that change parity every round: one column a round, the widest chart
// a session of 120 rounds can give (80 columns, 6400 x 3200 pixels).
constexpr std::uint32_t kDiceWidth = 6400;
constexpr std::uint32_t kDiceHeight = 3200;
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
    auto images = render_round_bill_image(round, true, true);
    if (!images) fail(images.error());
    for (const auto& image : *images) std::filesystem::remove(image.path);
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
    auto image = render_trend_image(draws, kTrendCols, kTrendRows, false, false);
    if (!image) fail(image.error());
    std::filesystem::remove(image->path);
  }
}
BENCHMARK(BM_TrendImage)->Unit(benchmark::kMillisecond);

void BM_BlankPngOfTrendSize(benchmark::State& state) { encode_blank(state, kTrendCols * 40, kTrendRows * 40); }
BENCHMARK(BM_BlankPngOfTrendSize)->Unit(benchmark::kMillisecond);

// Kilobytes of the process's resident memory: now, or at its peak since the
// last reset_peak_rss().
std::int64_t status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs `once` per iteration and reports the largest rise of the peak resident
// memory over what was resident before, in megabytes. The allocator keeps
// what an earlier render freed resident for the next one, which would then
// rise by nothing: it gives it back to the system before each measure.
template <class F>
void with_peak_memory(benchmark::State& state, F&& once) {
  double peak_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    reset_peak_rss();
    const std::int64_t before = status_kb("VmRSS");
    state.ResumeTiming();
    once();
    state.PauseTiming();
    peak_mb = std::max(peak_mb, static_cast<double>(status_kb("VmHWM") - before) / 1024.0);
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peak_mb;
}

void BM_DiceTrendImage(benchmark::State& state) {
  scratch();
  std::vector<std::int64_t> faces;  // newest first
  for (int i = 0; i < kDiceRounds; ++i) faces.push_back(i % 6 + 1);
  with_peak_memory(state, [&] {
    auto image = render_dice_trend_image(faces);
    if (!image) fail(image.error());
    std::filesystem::remove(image->path);
  });
}
BENCHMARK(BM_DiceTrendImage)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BlankPngOfDiceTrendSize(benchmark::State& state) {
  scratch();
  const auto path = scratch().path() / "blank.png";
  with_peak_memory(state, [&] {
    auto canvas = Canvas::create(kDiceWidth, kDiceHeight, palette::kWhite);
    if (!canvas) fail(canvas.error());
    if (auto saved = save_png(*canvas, path); !saved) fail(saved.error());
    std::filesystem::remove(path);
  });
}
BENCHMARK(BM_BlankPngOfDiceTrendSize)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  return zelk::bench::run_with_ratios(
      argc, argv, {{"BM_RoundBillImage", "BM_BlankPngOfRoundBillSize"}, {"BM_TrendImage", "BM_BlankPngOfTrendSize"},
                   {"BM_DiceTrendImage/iterations:5", "BM_BlankPngOfDiceTrendSize/iterations:5"}});
}
