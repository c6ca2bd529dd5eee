#include "util/error.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zelk
