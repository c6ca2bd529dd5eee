#include "handler/rounds/told_marks.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handler/handler_fixture.h"
#include "support/full_disk.h"

namespace zelk {
namespace {

class ToldMarksTest : public testing::HandlerTest {};

TEST_F(ToldMarksTest, EachPartMovesOnItsOwnAndNeverBack) {
  EXPECT_EQ(read_told_marks(*db, "R:a"), std::nullopt) << "nothing told yet";
  ASSERT_TRUE(mark_told(*db, "R:a", ToldPart::kResult, 500));
  ASSERT_TRUE(mark_told(*db, "R:a", ToldPart::kTrend, 500));
  ASSERT_TRUE(mark_told(*db, "R:a", ToldPart::kOpening, 501));
  ASSERT_TRUE(mark_told(*db, "R:a", ToldPart::kBill, 498));
  ASSERT_TRUE(mark_told(*db, "R:a", ToldPart::kResult, 499));  // an older round told late (a catch-up)
  EXPECT_EQ(read_told_marks(*db, "R:a"), (ToldMarks{.bill = 498, .result = 500, .trend = 500, .opening = 501}));
  EXPECT_EQ(read_told_marks(*db, "R:b"), std::nullopt) << "each group has its own";

  for (const char* stored : {"", "1,2,3", "1,2,3,4,5", "a,2,3,4", "1,2,3,4 ", "1,,3,4"}) {
    SCOPED_TRACE(stored);
    set_setting("round_told_R:c", stored);
    EXPECT_EQ(read_told_marks(*db, "R:c"), std::nullopt);
  }
  ASSERT_TRUE(mark_told(*db, "R:c", ToldPart::kOpening, 7));  // what cannot be read starts again
  EXPECT_EQ(read_told_marks(*db, "R:c"), (ToldMarks{.opening = 7}));
}

// The disk fills as the marks are written: the operator reads once, with
// the store's file, that they were not kept; each mark is written once the
// store takes writes again, with the group's next mark or at the retry.
class ToldMarkWriterTest : public testing::HandlerTest {
 protected:
  ToldMarkWriterTest() {
    auto opened = Database::open(dir / "full.db");  // through the full disk's layer
    if (!opened) throw std::runtime_error(opened.error().full());
    db = std::move(*opened);
  }

  testing::FullDisk disk;
  ToldMarkWriter writer;
};

TEST_F(ToldMarkWriterTest, AMarkThatCannotBeWrittenIsToldOnceAndWrittenLater) {
  writer.mark(*db, app, "R:a", ToldPart::kOpening, 500);
  disk.fill(true);
  writer.mark(*db, app, "R:a", ToldPart::kResult, 500);
  writer.mark(*db, app, "R:a", ToldPart::kBill, 500);
  writer.mark(*db, app, "R:b", ToldPart::kResult, 500);
  writer.retry_failed(*db, app);
  ASSERT_EQ(rec.logs().size(), 1u) << "one line for the stretch";
  EXPECT_EQ(rec.logs()[0].first, "warn");
  EXPECT_TRUE(rec.logs()[0].second.starts_with("[R:a] 发送记录未能保存，稍后重试：数据库 " + db->file().string() +
                                               ": "))
      << rec.logs()[0].second;
  EXPECT_EQ(read_told_marks(*db, "R:a"), (ToldMarks{.opening = 500}));

  disk.fill(false);
  writer.mark(*db, app, "R:a", ToldPart::kTrend, 500);  // the group's next mark takes the kept ones along
  EXPECT_EQ(read_told_marks(*db, "R:a"), (ToldMarks{.bill = 500, .result = 500, .trend = 500, .opening = 500}));
  EXPECT_EQ(read_told_marks(*db, "R:b"), std::nullopt);
  writer.retry_failed(*db, app);
  EXPECT_EQ(read_told_marks(*db, "R:b"), (ToldMarks{.result = 500}));
  EXPECT_EQ(rec.logs().size(), 1u);

  disk.fill(true);
  writer.mark(*db, app, "R:b", ToldPart::kBill, 501);
  EXPECT_EQ(rec.logs().size(), 2u) << "a new stretch";
}

TEST(ToldBeforeTest, FromTheMarksAndWithoutThemNothing) {
  struct Case {
    const char* name;
    std::optional<ToldMarks> marks;
    ToldBefore heard;  // of draw 500
  };
  const std::vector<Case> cases = {
      // A run stopped before its first answered send left no marks, however
      // far its game had gone: what it settled is still untold.
      {"no marks", std::nullopt, {}},
      {"the draw before told in full", ToldMarks{.result = 499, .trend = 499, .opening = 500}, {}},
      {"the draw text only", ToldMarks{.result = 500, .trend = 499, .opening = 500}, {.result = true}},
      {"a settled round's bill only", ToldMarks{.bill = 500, .result = 499, .trend = 499, .opening = 500},
       {.bill = true}},
      {"all but the opening", ToldMarks{.bill = 500, .result = 500, .trend = 500, .opening = 500},
       {.bill = true, .result = true, .trend = true}},
      {"everything", ToldMarks{.bill = 0, .result = 500, .trend = 500, .opening = 501},
       {.result = true, .trend = true, .opening = true}},
      {"the opening ahead of its draw (a placeholder)", ToldMarks{.result = 499, .trend = 499, .opening = 501},
       {.opening = true}},
  };
  for (const Case& c : cases) EXPECT_EQ(told_before(c.marks, 500), c.heard) << c.name;
}

// A bill of several parts is marked part by part: a restart goes on after
// the last part answered, and a bill marked whole (or a later one) makes
// the parts moot.
TEST_F(ToldMarksTest, TheBillsPartsAreMarkedOneByOne) {
  ToldMarkWriter writer;
  writer.mark_bill_part(*db, app, "R:a", 500, 1);
  writer.mark_bill_part(*db, app, "R:a", 500, 2);
  writer.mark_bill_part(*db, app, "R:a", 500, 1);  // never back
  const ToldMarks partly = read_told_marks(*db, "R:a").value();
  EXPECT_EQ(bill_parts_told(partly, 500), 2);
  EXPECT_EQ(bill_parts_told(partly, 501), 0) << "another bill";
  EXPECT_EQ(writer.marks_of(*db, "R:a"), partly);
  writer.mark(*db, app, "R:a", ToldPart::kBill, 500);
  EXPECT_EQ(bill_parts_told(read_told_marks(*db, "R:a").value(), 500), 0) << "told whole";
  EXPECT_EQ(store::get_setting(*db, "round_told_R:a").value(), std::optional<std::string>("500,0,0,0"))
      << "the four marks keep their form";
}

}  // namespace
}  // namespace zelk
