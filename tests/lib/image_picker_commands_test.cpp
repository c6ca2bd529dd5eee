// The image picker with the dialog injected: no real dialog ever opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "lib/command_kit.h"
#include "lib/dispatch.h"
#include "lib/image_picker_commands.h"
#include "support/net/async_test.h"

namespace zelk {
namespace {

using boost::asio::awaitable;

class ImagePickerTest : public ::testing::Test {
 protected:
  // Picks with a dialog that answers `choice`; records what it was asked and
  // on which thread it ran.
  std::optional<std::string> pick(std::optional<std::filesystem::path> choice) {
    // The dialog records its request and the thread it ran on, then answers choice as given.
    FileDialog dialog = [this, choice](const FileDialogRequest& request) {
      asked_ = request;
      dialog_thread_ = std::this_thread::get_id();
      return choice;
    };
    std::optional<std::string> answer;
    // The outer result must be a success; answer keeps the optional path inside it.
    testing::run_async(io_, [&]() -> awaitable<void> {
      auto picking = pick_image_file_with(dialog);
      auto picked = co_await std::move(picking);
      EXPECT_TRUE(picked);
      if (picked) answer = *picked;
    });
    return answer;
  }

  boost::asio::io_context io_;
  FileDialogRequest asked_;
  std::thread::id dialog_thread_;
};

TEST_F(ImagePickerTest, AsksForOneImageOffTheRuntimeThreadAndAnswersThePath) {
  EXPECT_EQ(pick(std::filesystem::path("/home/op/图片 文件夹/奖.png")), "/home/op/图片 文件夹/奖.png");
  EXPECT_EQ(asked_.title, "选择图片");
  EXPECT_EQ(asked_.filter_name, "图片");
  EXPECT_EQ(asked_.extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "bmp", "webp"}));
  // The dialog did not run on the test's own thread.
  EXPECT_NE(dialog_thread_, std::this_thread::get_id());
}

TEST_F(ImagePickerTest, CancelIsNoneAndBytesThatAreNoTextAreReplaced) {
  EXPECT_EQ(pick(std::nullopt), std::nullopt);
  // The byte 0xff is not UTF-8 and is replaced by U+FFFD, encoded EF BF BD.
  EXPECT_EQ(pick(std::filesystem::path("/tmp/a\xff.png")), "/tmp/a\xEF\xBF\xBD.png");
}

TEST_F(ImagePickerTest, IsATaskCommandOfTheTable) {
  const auto table = command_table();
  const auto row = std::find_if(table.begin(), table.end(),
                                [](const commands::CommandEntry& e) { return e.name == "pick_image_file"; });
  ASSERT_NE(row, table.end());
  // Listed as a task, so the dialog's wait happens outside the call.
  EXPECT_EQ(row->kind, commands::CommandKind::kTask);
}

}  // namespace
}  // namespace zelk
