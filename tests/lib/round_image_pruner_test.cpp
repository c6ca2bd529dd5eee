// The pruning of the rendered images for the life of the program, on a
// manual clock: its passes, their pauses and what it tells the operator.
#include "lib/round_image_pruner.h"

#include <utime.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "result_image/image_files.h"
#include "runtime/sleeper.h"
#include "support/net/async_test.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::system_clock;

const system_clock::time_point kStart = system_clock::time_point(std::chrono::seconds(1'750'000'000));

class RoundImagePrunerTest : public ::testing::Test {
 protected:
  RoundImagePrunerTest() { fs::create_directories(folder); }

  // An image of ours last written at `when`.
  fs::path image_at(int n, system_clock::time_point when) {
    const fs::path path = folder / ("trend_20250615_120000_" + std::to_string(100000000 + n) + ".png");
    std::ofstream(path, std::ios::binary) << "png";
    const std::time_t t = system_clock::to_time_t(when);
    const utimbuf times{t, t};
    EXPECT_EQ(::utime(path.c_str(), &times), 0) << path;
    return path;
  }
  std::size_t files() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
  // Runs the task until `after_sleep` (called as each pause begins, with its
  // number from 1) fires the stop.
  void run_task(std::function<void(int)> at_pause) {
    int pauses = 0;
    time->on_sleep([&](Sleeper::Duration) { at_pause(++pauses); });
    testing::run_async(
        io, [&]() -> awaitable<void> { co_await round_image_pruning_task(app, folder, time, time, stop.second); });
    // The pool's thread of the last pass lets go of the runtime a moment
    // after the task has gone on: run until nothing holds the runtime, so
    // that it outlives that thread's last touch.
    io.restart();
    io.run_for(testing::kHungTestLimit);
  }

  testing::TempDir dir;
  const fs::path folder = dir / "round-images";
  boost::asio::io_context io;
  App app = App::create(io.get_executor(), {});
  testing::RecordingApp rec{app};
  std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>(kStart);
  std::pair<StopSource, StopToken> stop = make_stop_signal();
};

// A pass at once, sooner again while a pass left more behind, then one
// every kRoundImagePruneEvery; each judges the images by the clock it runs
// at, so an image kept at one pass goes at a later one.
TEST_F(RoundImagePrunerTest, PassesFollowTheClockAndComeSoonerWhileMoreAreLeft) {
  for (int n = 0; n < static_cast<int>(kRoundImagePruneBatch) + 1; ++n) image_at(n, kStart - hours(72));
  const fs::path young = image_at(90'000, kStart - kRoundImageKeep + minutes(5));
  std::vector<std::size_t> left_at_pause;
  run_task([&](int pause) {
    left_at_pause.push_back(files());
    if (pause == 3) stop.first.fire();
  });
  EXPECT_EQ(time->sleeps(),
            (std::vector<Sleeper::Duration>{kRoundImagePruneSoon, kRoundImagePruneEvery, kRoundImagePruneEvery}));
  EXPECT_EQ(left_at_pause, (std::vector<std::size_t>{2, 1, 0}))
      << "the batch, then the one left over, then the young one once its time had come";
  EXPECT_FALSE(fs::exists(young));
  EXPECT_TRUE(rec.logs().empty());
}

TEST_F(RoundImagePrunerTest, AFolderItCannotReadIsToldOnceAStretch) {
  fs::remove(folder);
  std::ofstream(folder) << "a file where the folder should be";
  run_task([&](int pause) {
    if (pause == 2) {
      fs::remove(folder);
      fs::create_directories(folder);  // readable again: the stretch ends
    }
    if (pause == 3) {
      fs::remove(folder);
      std::ofstream(folder) << "again";
    }
    if (pause == 4) stop.first.fire();
  });
  const std::string line = "清理图片失败: 读取 " + folder.string() + ": Not a directory";
  EXPECT_EQ(rec.logs(), (std::vector<std::pair<std::string, std::string>>{{"warn", line}, {"warn", line}}))
      << "passes 1 and 2 are one stretch, pass 4 another";
}

}  // namespace
}  // namespace zelk
