/*
 * Checks how json_as_string turns a JSON value into text, or into nothing, and how json_str looks
 * up a key, trims it and falls back to an empty string.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handler/json_get.h"

namespace zelk {
namespace {

using nlohmann::json;

// Strings keep their spaces and numbers print as they read. An object is searched for "String",
// "string" or "str"; the first key present decides, even when its value is null.
TEST(JsonGet, AsStringTakesStringsNumbersAndWrappedValues) {
  const std::vector<std::pair<json, std::optional<std::string>>> cases = {
      {" a b ", " a b "},
      {12, "12"},
      {-3, "-3"},
      {1.5, "1.5"},
      {json::parse(R"({"String": {"str": "x"}})"), "x"},
      {json::parse(R"({"string": 7})"), "7"},
      {json::parse(R"({"String": null, "str": "x"})"), std::nullopt},  // the first present key decides
      {json::object(), std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {json::array({"a"}), std::nullopt},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_as_string(value), text) << value.dump();
}

// Trimming here also removes the ideographic space U+3000. False, absent keys and non-object
// inputs all give "".
TEST(JsonGet, StrTrimsAndGivesEmptyForAnythingMissing) {
  const json object = {{"s", " \u3000x\t"}, {"n", 5}, {"b", false}};
  EXPECT_EQ(json_str(object, "s"), "x");
  EXPECT_EQ(json_str(object, "n"), "5");
  EXPECT_EQ(json_str(object, "b"), "");
  EXPECT_EQ(json_str(object, "absent"), "");
  EXPECT_EQ(json_str(json::array({1}), "s"), "");
  EXPECT_EQ(json_str(json("s"), "s"), "");
}

}  // namespace
}  // namespace zelk
