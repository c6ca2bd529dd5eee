// The folder of the rendered images: the names it holds and how old images
// leave it.
#include "result_image/image_files.h"

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::system_clock;

// A fixed clock makes file ages independent of when the test runs.
const system_clock::time_point kNow = system_clock::time_point(std::chrono::seconds(1'750'000'000));

// A file at `path` last written at `when`.
void write_file_at(const fs::path& path, system_clock::time_point when) {
  // The contents are irrelevant; pruning judges a file by its name and modification time.
  std::ofstream(path, std::ios::binary) << "png";
  const std::time_t t = system_clock::to_time_t(when);
  // utimbuf sets both the access and the modification time to t. to_time_t keeps whole seconds, so
  // the ages below are exact.
  const utimbuf times{t, t};
  ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

// Adding 100000000 keeps the fraction at nine digits. For example, n = 3 gives
// "bill_20250615_120000_100000003.png".
std::string name_of(const char* kind, int n) {
  return std::string(kind) + "_20250615_120000_" + std::to_string(100000000 + n) + ".png";
}

// Accepted names have one of five prefixes, an 8-digit date, a 6-digit time, a 9-digit fraction
// and ".png". The rejected names break one rule each: an 8-digit fraction, an extra suffix, an
// unknown or hyphenated prefix, a letter in the date, or nothing after the prefix.
TEST(RoundImageNames, AreTheFiveKindsStampedToTheNanosecond) {
  for (const char* name : {"roundbill_20260114_203015_123456700.png", "bill_20260114_203015_000000000.png",
                           "betlist_20260114_203015_123456700.png", "trend_20260114_203015_123456700.png",
                           "dice_trend_20260114_203015_123456700.png"}) {
    EXPECT_TRUE(is_round_image_name(name)) << name;
  }
  for (const char* name :
       {"账单_20260114_203015.xlsx", "trend_20260114_203015_12345670.png", "trend_20260114_203015_123456700.png.part",
        "card_20260114_203015_123456700.png", "trend_2026011a_203015_123456700.png",
        "trend-20260114_203015_123456700.png", "dice_20260114_203015_123456700.png", "trend_", ".", ".."}) {
    EXPECT_FALSE(is_round_image_name(name)) << name;
  }
}

// Files of the kept age and younger stay, older ones go; nothing that is not
// a round image (another name, a link, a folder) is ever touched.
TEST(PruneRoundImages, RemovesOnlyOwnImagesPastTheirKeepingTime) {
  testing::TempDir dir;
  const fs::path folder = dir / "round-images";
  fs::create_directories(folder);
  // One minute past the keeping time is old enough to go.
  write_file_at(folder / name_of("trend", 1), kNow - kRoundImageKeep - minutes(1));
  write_file_at(folder / name_of("roundbill", 2), kNow - hours(24 * 30));
  // A file exactly at its keeping age stays, so only files strictly older are removed.
  write_file_at(folder / name_of("bill", 3), kNow - kRoundImageKeep);  // exactly its keeping time
  write_file_at(folder / name_of("betlist", 4), kNow - hours(1));
  write_file_at(folder / "notes.txt", kNow - hours(24 * 30));
  write_file_at(dir / "elsewhere.png", kNow - hours(24 * 30));
  // A link bearing an image name and pointing at an old file is kept, and so is its target.
  fs::create_symlink(dir / "elsewhere.png", folder / name_of("trend", 5));
  // A folder with an image name and an old time is kept.
  fs::create_directory(folder / name_of("trend", 6));
  std::error_code ec;
  // The error_code overload means a failure to set the folder's time does not throw.
  fs::last_write_time(folder / name_of("trend", 6), fs::file_time_type::clock::now() - hours(24 * 30), ec);

  auto pass = prune_round_images(folder, kNow);
  ASSERT_TRUE(pass) << pass.error().full();
  // Only the two old image files count: trend 1 and roundbill 2.
  EXPECT_EQ(pass->removed, 2u);
  EXPECT_FALSE(pass->more);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{name_of("betlist", 4), name_of("bill", 3), "notes.txt", name_of("trend", 5),
                                            name_of("trend", 6)}));
  EXPECT_TRUE(fs::exists(dir / "elsewhere.png")) << "a link's target is never followed";
}

TEST(PruneRoundImages, APassRemovesAtMostItsBatchAndSaysMoreAreLeft) {
  testing::TempDir dir;
  const fs::path folder = dir / "round-images";
  fs::create_directories(folder);
  // Three files past a full batch make the first pass stop at the batch size and report that more
  // remain.
  const std::size_t old = kRoundImagePruneBatch + 3;
  for (std::size_t n = 0; n < old; ++n) write_file_at(folder / name_of("trend", static_cast<int>(n)), kNow - hours(72));

  auto first = prune_round_images(folder, kNow);
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(first->removed, kRoundImagePruneBatch);
  EXPECT_TRUE(first->more);
  auto second = prune_round_images(folder, kNow);
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_EQ(second->removed, 3u);
  EXPECT_FALSE(second->more);
  EXPECT_TRUE(fs::is_empty(folder));
}

// A missing folder counts as zero removed, not as an error. A plain file in its place fails, and
// the message names the path and the system's reason.
TEST(PruneRoundImages, AMissingFolderIsNothingToDoAndAFileInItsPlaceAnError) {
  testing::TempDir dir;
  auto none = prune_round_images(dir / "round-images", kNow);
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_EQ(none->removed, 0u);

  std::ofstream(dir / "round-images") << "a file where the folder should be";
  auto failed = prune_round_images(dir / "round-images", kNow);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full(), "读取 " + (dir / "round-images").string() + ": Not a directory");
}

// With APPDATA pointed at a temporary folder, round_image_path places a new image in
// round_image_folder under that folder's data directory, and gives it a name that
// is_round_image_name accepts.
TEST(RoundImageFolder, IsTheOneTheRenderersWriteTo) {
  testing::TempDir dir;
  testing::ScopedEnv appdata{"APPDATA", dir.path().string()};
  auto path = round_image_path("trend");
  ASSERT_TRUE(path) << path.error().full();
  EXPECT_EQ(path->parent_path(), round_image_folder());
  EXPECT_EQ(round_image_folder(), dir / "vond_assistant" / "data" / "round-images");
  EXPECT_TRUE(is_round_image_name(path->filename().string())) << *path;
}

}  // namespace
}  // namespace zelk
