// The renderers against the PNG encoding they cannot avoid: the round bill
// of a 40-row round and the trend chart of 120 draws, each beside the
// encoding and writing of a blank canvas of the same size, and the dice trend
// chart of a 120-round session beside the encoding and writing of its own
// pixels as it encodes them. The dice chart, the largest, also prints the
// peak memory of a render (peak_MB: the process's peak resident size, reset
// before each run, less what was resident before it), beside that of a blank
// canvas of its size made whole.
#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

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

// Images land in a scratch folder of their own, removed when the program
// ends.
const ScratchDir& scratch() {
  static const ScratchDir dir;
  static const bool pointed = [] { return setenv("APPDATA", dir.path().c_str(), 1) == 0; }();
  (void)pointed;
  return dir;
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
    auto images = render_round_bill_image(round, DrawDisplay{true, true, true});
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

std::vector<std::int64_t> dice_faces() {
  std::vector<std::int64_t> faces;  // newest first
  for (int i = 0; i < kDiceRounds; ++i) faces.push_back(i % 6 + 1);
  return faces;
}

void BM_DiceTrendImage(benchmark::State& state) {
  scratch();
  const std::vector<std::int64_t> faces = dice_faces();
  with_peak_memory(state, [&] {
    auto image = render_dice_trend_image(faces);
    if (!image) fail(image.error());
    std::filesystem::remove(image->path);
  });
}
BENCHMARK(BM_DiceTrendImage)->Unit(benchmark::kMillisecond)->Iterations(5);

// A whole canvas of the chart's size, made, encoded and written: what the
// chart's memory would be were it drawn at once. Not a floor of its time: a
// chart of one row of cells is mostly empty bands, which it compresses once
// and repeats, where this compresses every row.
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

// The RGBA rows of a PNG the encoder wrote: one IDAT chunk of rows filtered
// "none" or "up", as PngEncoder writes them (anything else aborts: it is
// not such a file).
std::vector<std::uint8_t> decode_own_png(const std::string& png, std::uint32_t& width, std::uint32_t& height) {
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{static_cast<std::uint8_t>(png[at])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(png[at + 1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(png[at + 2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(png[at + 3])};
  };
  std::string packed;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t length = be32(at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      width = be32(at + 8);
      height = be32(at + 12);
    } else if (type == "IDAT") {
      packed += png.substr(at + 8, length);
    }
    at += 12 + std::size_t{length};
  }
  const std::size_t stride = std::size_t{width} * 4;
  std::vector<std::uint8_t> filtered((stride + 1) * height);
  uLongf size = static_cast<uLongf>(filtered.size());
  if (uncompress(filtered.data(), &size, reinterpret_cast<const Bytef*>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      size != filtered.size()) {
    fail(Error("dice chart: not a PNG of its encoder"));
  }
  std::vector<std::uint8_t> rgba(stride * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = filtered.data() + (stride + 1) * y;
    std::uint8_t* out = rgba.data() + stride * y;
    if (in[0] == 0) {
      std::copy(in + 1, in + 1 + stride, out);
    } else if (in[0] == 2 && y > 0) {
      const std::uint8_t* above = out - stride;
      for (std::size_t i = 0; i < stride; ++i) out[i] = static_cast<std::uint8_t>(in[1 + i] + above[i]);
    } else {
      fail(Error("dice chart: a filter its encoder does not write"));
    }
  }
  return rgba;
}

// The floor of the dice chart: its own pixels encoded and written as it
// encodes them, and nothing drawn. The chart is made a row of cells at a
// time; a run of equal rows of cells (empty ones) is compressed once and
// repeated, every other row of cells compressed as it comes. Whatever the
// chart draws, it must at least compress each of its distinct rows of cells
// once and write the file: so this is less than any render of the same
// pixels, where a blank canvas of the same size, compressed row by row, is
// more than a mostly empty chart does. The pixels come from one render, decoded
// before the timing.
void BM_DiceTrendPixelsEncoded(benchmark::State& state) {
  scratch();
  const std::vector<std::int64_t> faces = dice_faces();
  auto image = render_dice_trend_image(faces);
  if (!image) fail(image.error());
  std::filesystem::remove(image->path);
  std::uint32_t width = 0, height = 0;
  const std::vector<std::uint8_t> rgba = decode_own_png(image->png, width, height);
  const auto band_rows = static_cast<std::uint32_t>(height / dice_trend_layout(faces).grid_rows);
  const std::size_t band_bytes = std::size_t{width} * 4 * band_rows;
  if (band_rows == 0 || height % band_rows != 0) fail(Error("dice chart: rows of cells of unequal height"));
  // Runs of equal rows of cells: where each starts and how many it holds.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (std::uint32_t band = 0; band < height / band_rows; ++band) {
    const std::uint8_t* pixels = rgba.data() + band_bytes * band;
    if (!runs.empty() && std::equal(pixels, pixels + band_bytes, rgba.data() + band_bytes * runs.back().first)) {
      ++runs.back().second;
    } else {
      runs.emplace_back(band, 1);
    }
  }
  const auto path = scratch().path() / "dice_floor.png";
  with_peak_memory(state, [&] {
    auto png = PngEncoder::create(width, height, 4);
    if (!png) fail(png.error());
    for (const auto& [band, times] : runs) {
      const std::uint8_t* pixels = rgba.data() + band_bytes * band;
      if (times == 1) {
        for (std::uint32_t row = 0; row < band_rows; ++row) {
          if (auto added = png->add_row(pixels + std::size_t{width} * 4 * row); !added) fail(added.error());
        }
      } else if (auto added = png->add_repeated_rows(pixels, band_rows, times); !added) {
        fail(added.error());
      }
    }
    auto bytes = png->finish();
    if (!bytes) fail(bytes.error());
    if (auto written = write_file(path, *bytes); !written) fail(written.error());
    std::filesystem::remove(path);
  });
  state.counters["repeated_bands"] = static_cast<double>(height / band_rows - runs.size());
}
BENCHMARK(BM_DiceTrendPixelsEncoded)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  return zelk::bench::run_with_ratios(
      argc, argv, {{"BM_RoundBillImage", "BM_BlankPngOfRoundBillSize"}, {"BM_TrendImage", "BM_BlankPngOfTrendSize"},
                   {"BM_DiceTrendImage/iterations:5", "BM_DiceTrendPixelsEncoded/iterations:5"}});
}
