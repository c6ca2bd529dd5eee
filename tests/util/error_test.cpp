#include "util/error.h"

#include <cerrno>
#include <cstdint>

#include <gtest/gtest.h>

#include "util/private_files.h"

namespace zelk {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return Error("not positive");
  return v;
}

Result<int> doubled(int v) {
  auto r = parse_positive(v);
  if (!r) return r.error().context("读取设置失败");
  return *r * 2;
}

TEST(Error, FullJoinsTheChainOfCauses) {
  Error e = Error("c").context("b").context("a");
  EXPECT_EQ(e.to_string(), "a");
  EXPECT_EQ(e.full(), "a: b: c");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->to_string(), "b");
  EXPECT_EQ(Error("alone").full(), "alone");
}

TEST(Error, ResultCarriesValueOrErrorWithContext) {
  EXPECT_EQ(doubled(4).value(), 8);
  auto r = doubled(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "读取设置失败: not positive");
  EXPECT_THROW((void)r.value(), ErrorException);
}

// Callers act on the kind the failure got where it was first known, however
// many contexts were added on the way up.
TEST(Error, TheKindTravelsWithEveryContext) {
  const Error full =
      Error("database or disk is full", ErrorKind::kDiskFull).context("COMMIT").context("记录群聊信息失败");
  EXPECT_EQ(full.kind(), ErrorKind::kDiskFull);
  EXPECT_EQ(full.full(), "记录群聊信息失败: COMMIT: database or disk is full");
  EXPECT_EQ(Error("plain").kind(), ErrorKind::kOther);
  EXPECT_EQ(Error("top", Error("cause")).kind(), ErrorKind::kOther);
  EXPECT_EQ(Error("timed out", ErrorKind::kTimedOut).context("send").with_kind(ErrorKind::kRefused).kind(),
            ErrorKind::kRefused);
  EXPECT_EQ(Error("a", ErrorKind::kDiskFull), Error("a")) << "equal texts are equal errors";

  for (ErrorKind kind : {ErrorKind::kDiskFull, ErrorKind::kStoreBusy, ErrorKind::kStoreFault}) {
    EXPECT_TRUE(is_store_fault(kind));
  }
  for (ErrorKind kind : {ErrorKind::kOther, ErrorKind::kTimedOut, ErrorKind::kRefused, ErrorKind::kNotFound,
                         ErrorKind::kIo, ErrorKind::kBadInput}) {
    EXPECT_FALSE(is_store_fault(kind));
  }
}

enum class Why : std::uint8_t { kClosed, kTooLow };
enum class Stage : std::uint8_t { kSend, kRead };

// A caller tells failures of one kind apart by the value their producer
// attached, found however many contexts came on top, never by their words;
// the texts stay what they were.
TEST(Error, ADetailIsFoundDownTheChainByItsType) {
  const Error refused = Error("本期已封盘", ErrorKind::kRefused).with_detail(Why::kClosed).context("下注失败");
  ASSERT_NE(refused.detail<Why>(), nullptr);
  EXPECT_EQ(*refused.detail<Why>(), Why::kClosed);
  EXPECT_TRUE(refused.detail_is(Why::kClosed));
  EXPECT_FALSE(refused.detail_is(Why::kTooLow));
  EXPECT_EQ(refused.detail<Stage>(), nullptr) << "a detail of another type is none";
  EXPECT_FALSE(Error("本期已封盘").detail_is(Why::kClosed)) << "the same words without the value are not it";
  EXPECT_EQ(refused.kind(), ErrorKind::kRefused);
  EXPECT_EQ(refused.full(), "下注失败: 本期已封盘");

  // Each level keeps its own: an outer detail does not hide an inner one of
  // another type, and of one type the nearest the top wins.
  const Error layered = Error("HTTP read", Error("reason").with_detail(Why::kTooLow)).with_detail(Stage::kRead);
  EXPECT_TRUE(layered.detail_is(Stage::kRead));
  EXPECT_TRUE(layered.detail_is(Why::kTooLow));
  EXPECT_TRUE(Error("top", Error("inner").with_detail(Why::kTooLow)).with_detail(Why::kClosed).detail_is(Why::kClosed));

  EXPECT_EQ(refused, Error("下注失败", Error("本期已封盘"))) << "equal texts stay equal errors";
  EXPECT_TRUE(refused == "下注失败: 本期已封盘");
}

// A system call that found no room says so in the operator's words and is a
// full disk; any other keeps the system's text.
TEST(Error, SystemErrorsOfANoRoomLeftAreAFullDisk) {
  const Error no_space = system_error_text(ENOSPC);
  EXPECT_EQ(no_space.kind(), ErrorKind::kDiskFull);
  EXPECT_EQ(no_space.to_string(), "磁盘已满（No space left on device）");
  EXPECT_EQ(system_error_text(EDQUOT).kind(), ErrorKind::kDiskFull);
  const Error denied = system_error_text(EACCES);
  EXPECT_EQ(denied.kind(), ErrorKind::kOther);
  EXPECT_EQ(denied.to_string(), "Permission denied");
}

}  // namespace
}  // namespace zelk
