/*
 * Checks the event-stream text handling. parse_event_block turns one block into an optional event
 * name and its data, and EventBlockSplitter gathers fed pieces and hands a block back only once
 * its blank line has arrived, keeping the unfinished tail as pending. With a byte limit, the
 * splitter drops an oversized block while it still streams in, counts it once in take_dropped, and
 * starts cutting again after that block's blank line.
 */
#include "listener/event_stream.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// Each case keeps one rule. Field names are case-sensitive, so "Event:" sets no name. The event
// value is trimmed, and the last event line wins. Only one space after "data:" is stripped ("data:
// a" gives " a"). Data lines join with LF. CR LF endings lose their CR, but a lone CR inside a
// line stays. Comment, id and retry lines are ignored.
TEST(EventBlock, FieldLinesFollowTheStreamRules) {
  struct Case {
    std::string block;
    std::optional<std::string> name;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"event:message\ndata: x", "message", "x"},
      {"event:  message  \ndata: x", "message", "x"},
      {"Event: message\ndata: x", std::nullopt, "x"},
      {"data: x", std::nullopt, "x"},
      {"event: a\nevent: b", "b", ""},
      {"event: m\ndata: a\ndata:b", "m", "a\nb"},
      {"event: m\ndata:  a", "m", " a"},
      {"event: m\ndata:\ndata: a", "m", "a"},
      {"event: m\ndata: a\ndata:", "m", "a\n"},
      {"event: m\r\ndata: a\r\ndata: b\r", "m", "a\nb"},
      {"event: m\ndata: a\rb", "m", "a\rb"},
      {": comment\nid: 7\nretry: 10\nevent: m\ndata: x", "m", "x"},
  };
  for (const auto& c : cases) {
    const EventBlock b = parse_event_block(c.block);
    EXPECT_EQ(b.name, c.name) << c.block;
    EXPECT_EQ(b.data, c.data) << c.block;
  }
}

// The first piece has no blank line, and the second adds only one LF. The third piece's LF
// completes the blank line, so the first block comes out without its newlines, then "event: x".
// The tail "event: y" stays pending at 8 bytes.
TEST(EventBlockSplitter, ABlockIsCutOnlyOnceItsBlankLineHasArrived) {
  EventBlockSplitter s;
  EXPECT_TRUE(s.feed("event: message\ndata: {\"a\":").empty());
  EXPECT_TRUE(s.feed("1}\n").empty());
  EXPECT_EQ(s.feed("\nevent: x\n\nevent: y"), (std::vector<std::string>{"event: message\ndata: {\"a\":1}", "event: x"}));
  EXPECT_EQ(s.pending_size(), std::string("event: y").size());
  EXPECT_EQ(s.feed("\n\n"), (std::vector<std::string>{"event: y"}));
  EXPECT_EQ(s.pending_size(), 0u);
}

TEST(EventBlockSplitter, AStreamWrittenWithCrLfIsCutToo) {
  EventBlockSplitter s;
  // A piece ending in "\r\n\r" holds no blank line yet. The next piece's LF completes it.
  EXPECT_TRUE(s.feed("event: m\r\ndata: 1\r\n\r").empty());
  EXPECT_EQ(s.feed("\nevent: n\r\n\r\n"), (std::vector<std::string>{"event: m\r\ndata: 1", "event: n"}));
  EXPECT_EQ(parse_event_block("event: m\r\ndata: 1").data, "1");
}

// The first piece is 25 bytes against a limit of 16, so it is dropped and counted. The next 10000
// bytes belong to the same block: pending stays at 16 or less, and nothing more is counted.
TEST(EventBlockSplitter, ABlockOverTheLimitIsDroppedAsItArrivesAndTheNextOneIsCut) {
  EventBlockSplitter s(16);
  EXPECT_TRUE(s.feed("event: m\ndata: 0123456789").empty());
  EXPECT_EQ(s.take_dropped(), 1u);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(s.feed("abcdefghij").empty());
    EXPECT_LE(s.pending_size(), 16u) << "a dropped block is not kept";
  }
  EXPECT_EQ(s.take_dropped(), 0u) << "one long block counts once";
  // Its blank line may come split across pieces, also in a CR LF stream.
  EXPECT_TRUE(s.feed("xyz\r\n\r").empty());
  EXPECT_EQ(s.feed("\nevent: n\r\n\r\nevent: o\n\n"), (std::vector<std::string>{"event: n", "event: o"}));
  // This block passes the limit and ends in the same piece, so it is dropped whole and counted
  // once. The "event: p" after it is still cut.
  EXPECT_EQ(s.feed("data: 0123456789ABCDEF!\n\nevent: p\n\n"), (std::vector<std::string>{"event: p"}))
      << "a long block that ends within one piece is dropped whole";
  EXPECT_EQ(s.take_dropped(), 1u);
  // "event: exactly16" is exactly 16 bytes, so a block at the limit is kept.
  EXPECT_EQ(s.feed("event: exactly16\n\n"), (std::vector<std::string>{"event: exactly16"}));
}

}  // namespace
}  // namespace zelk
