/*
 * Checks `check_json_bounds` and `parse_bounded_json` against nesting depth and byte size. Texts
 * are built at, one past and far past `JsonBounds::kMaxDepth`, using containers, strings, escapes
 * and stray closers.
 */
#include "util/bounded_json.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zelk {
namespace {

// Depth 2 gives "[[]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Depth 2 gives {"a":{"a":1}}: a chain of objects with the scalar 1 at the bottom.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(BoundedJson, DepthCountsContainersOutsideStrings) {
  constexpr std::size_t kLimit = JsonBounds::kMaxDepth;
  struct Case {
    const char* name;
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {"a scalar", "17", true},
      {"arrays at the limit", nested_arrays(kLimit), true},
      {"arrays one past it", nested_arrays(kLimit + 1), false},
      {"objects at the limit", nested_objects(kLimit), true},
      {"objects one past it", nested_objects(kLimit + 1), false},
      {"mixed one past it", "[" + nested_objects(kLimit), false},
      {"siblings do not add up", "[" + nested_arrays(kLimit - 1) + "," + nested_arrays(kLimit - 1) + "]", true},
      {"brackets inside a string", R"({"t":")" + std::string(1000, '[') + R"("})", true},
      {"an escaped quote keeps the string open", R"(["\")" + std::string(1000, '{') + R"("])", true},
      {"an escaped backslash closes it", R"(["\\",)" + nested_arrays(kLimit) + "]", false},
      {"stray closers do not earn depth", std::string(100, ']') + nested_arrays(kLimit + 1), false},
      {"a 60000-deep login event", nested_objects(60000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_json_bounds(c.text);
    EXPECT_EQ(static_cast<bool>(checked), c.within);
    if (!checked) {
      EXPECT_EQ(checked.error().full(), "JSON 嵌套超过 32 层");
    }
  }
}

TEST(BoundedJson, SizeIsBounded) {
  const std::string text = R"({"k":"0123456789"})";
  // The text is 18 bytes, so a bound of 18 passes and a bound of 17 fails. The message quotes the
  // bound, not the text's size.
  EXPECT_TRUE(check_json_bounds(text, JsonBounds{.max_bytes = text.size()}));
  const auto refused = check_json_bounds(text, JsonBounds{.max_bytes = text.size() - 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "JSON 超过 17 字节");
}

TEST(BoundedJson, ParseRefusesOverTheBoundsAndDiscardsWhatIsNoJson) {
  const auto deep = parse_bounded_json(nested_arrays(60000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().full(), "JSON 嵌套超过 32 层");

  const auto broken = parse_bounded_json(R"({"a":)");
  // Text within bounds that is not valid JSON is not an error; it comes back as a discarded value.
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->is_discarded());

  const std::string limit = nested_objects(JsonBounds::kMaxDepth);
  const auto parsed = parse_bounded_json(limit);
  ASSERT_TRUE(parsed);
  // A compact dump reproduces the input exactly, which shows the full depth was parsed.
  EXPECT_EQ(parsed->dump(), limit);
}

}  // namespace
}  // namespace zelk
