#include "handler/rounds/told_marks.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handler/handler_fixture.h"

namespace zelk {
namespace {

class ToldMarksTest : public testing::HandlerTest {};

TEST_F(ToldMarksTest, EachPartMovesOnItsOwnAndNeverBack) {
  EXPECT_EQ(read_told_marks(*db, "R:a"), std::nullopt) << "nothing told yet";
  mark_told(*db, "R:a", ToldPart::kResult, 500);
  mark_told(*db, "R:a", ToldPart::kTrend, 500);
  mark_told(*db, "R:a", ToldPart::kOpening, 501);
  mark_told(*db, "R:a", ToldPart::kBill, 498);
  mark_told(*db, "R:a", ToldPart::kResult, 499);  // an older round told late (a catch-up)
  EXPECT_EQ(read_told_marks(*db, "R:a"), (ToldMarks{.bill = 498, .result = 500, .trend = 500, .opening = 501}));
  EXPECT_EQ(read_told_marks(*db, "R:b"), std::nullopt) << "each group has its own";

  for (const char* stored : {"", "1,2,3", "1,2,3,4,5", "a,2,3,4", "1,2,3,4 ", "1,,3,4"}) {
    SCOPED_TRACE(stored);
    set_setting("round_told_R:c", stored);
    EXPECT_EQ(read_told_marks(*db, "R:c"), std::nullopt);
  }
  mark_told(*db, "R:c", ToldPart::kOpening, 7);  // what cannot be read starts again
  EXPECT_EQ(read_told_marks(*db, "R:c"), (ToldMarks{.opening = 7}));
}

TEST(ToldBeforeTest, FromTheMarksOrWithoutThemFromWhereTheGameIs) {
  struct Case {
    const char* name;
    std::optional<ToldMarks> marks;
    bool on_next;
    ToldBefore heard;  // of draw 500
  };
  const std::vector<Case> cases = {
      {"no marks, the game still on the drawn issue", std::nullopt, false, {}},
      {"no marks, the game opened the next issue", std::nullopt, true,
       {.bill = true, .result = true, .trend = true, .opening = true}},
      {"the draw before told in full", ToldMarks{.result = 499, .trend = 499, .opening = 500}, true, {}},
      {"the draw text only", ToldMarks{.result = 500, .trend = 499, .opening = 500}, true, {.result = true}},
      {"a settled round's bill only", ToldMarks{.bill = 500, .result = 499, .trend = 499, .opening = 500}, true,
       {.bill = true}},
      {"all but the opening", ToldMarks{.bill = 500, .result = 500, .trend = 500, .opening = 500}, true,
       {.bill = true, .result = true, .trend = true}},
      {"everything", ToldMarks{.bill = 0, .result = 500, .trend = 500, .opening = 501}, true,
       {.result = true, .trend = true, .opening = true}},
      {"the opening ahead of its draw (a placeholder)", ToldMarks{.result = 499, .trend = 499, .opening = 501}, true,
       {.opening = true}},
  };
  for (const Case& c : cases) EXPECT_EQ(told_before(c.marks, 500, c.on_next), c.heard) << c.name;
}

}  // namespace
}  // namespace zelk
