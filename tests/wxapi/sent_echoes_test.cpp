#include "wxapi/sent_echoes.h"

#include <string>

#include <gtest/gtest.h>

namespace zelk {
namespace {

// An echo counts for a send only when it came after the send began, in the
// send's group, for the very text or image; and what is kept stays within
// its bounds, the oldest giving way.
TEST(SentEchoes, AnEchoCountsOnlyAfterTheMarkInItsGroupForItsContent) {
  SentEchoes echoes;
  const std::uint64_t bill = SentEchoes::text_key("第5期账单");
  echoes.saw("R:g1", bill);
  const std::uint64_t before = echoes.mark();
  EXPECT_FALSE(echoes.seen_since("R:g1", bill, before)) << "an older copy of the same text";
  echoes.saw("R:g1", bill);
  EXPECT_TRUE(echoes.seen_since("R:g1", bill, before));
  EXPECT_FALSE(echoes.seen_since("R:g2", bill, before)) << "another group";
  EXPECT_FALSE(echoes.seen_since("R:g1", SentEchoes::text_key("第6期账单"), before));
  EXPECT_FALSE(echoes.seen_since("R:g1", SentEchoes::image_key("第5期账单"), before)) << "an image of that name";
}

TEST(SentEchoes, WhatIsKeptStaysWithinItsBounds) {
  SentEchoes echoes;
  const std::uint64_t start = echoes.mark();
  const std::uint64_t first = SentEchoes::text_key("0");
  for (std::size_t i = 0; i < SentEchoes::kPerGroup; ++i) echoes.saw("R:g1", SentEchoes::text_key(std::to_string(i)));
  EXPECT_TRUE(echoes.seen_since("R:g1", first, start));
  echoes.saw("R:g1", SentEchoes::text_key("one more"));
  EXPECT_FALSE(echoes.seen_since("R:g1", first, start)) << "the group's oldest echo gave way";
  EXPECT_TRUE(echoes.seen_since("R:g1", SentEchoes::text_key("1"), start));

  // g1 was echoed to longest ago once every other group has had one since.
  for (std::size_t g = 2; g <= SentEchoes::kGroups; ++g) echoes.saw("R:g" + std::to_string(g), first);
  EXPECT_TRUE(echoes.seen_since("R:g1", SentEchoes::text_key("one more"), start));
  echoes.saw("R:new", first);
  EXPECT_FALSE(echoes.seen_since("R:g1", SentEchoes::text_key("one more"), start)) << "the stalest group gave way";
  EXPECT_TRUE(echoes.seen_since("R:g2", first, start));
  EXPECT_TRUE(echoes.seen_since("R:new", first, start));
}

}  // namespace
}  // namespace zelk
