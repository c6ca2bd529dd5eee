#include "util/error.h"

#include <cerrno>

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
  for (ErrorKind kind : {ErrorKind::kOther, ErrorKind::kTimedOut, ErrorKind::kRefused}) {
    EXPECT_FALSE(is_store_fault(kind));
  }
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
