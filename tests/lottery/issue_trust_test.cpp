/*
 * Checks how issue_trust judges a newest-first answer of draws. leave_out_unbelievable removes, in
 * place, draws that do not fit an anchor draw, the cadence and the site's clock, and reports them
 * along with whether the answer contradicts the anchor. stands_on_its_own decides whether an
 * answer without an anchor is consistent enough to accept. follow_story counts how many answers in
 * a row repeat the same unbelieved newest draw. renumbered_issue_of finds the anchor's draw under
 * another issue number.
 */
#include "lottery/issue_trust.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lottery/draw_timing.h"

namespace zelk {
namespace {

// Cadence in seconds passed to every trust check here.
constexpr std::int64_t kNoon = 1710043200;  // 2024-03-10 12:00:00 in UTC+8
// The spacing between consecutive issues that the cases treat as on time.
constexpr std::int64_t kInterval = 180;

// A code of "-,-,-" stands for an issue not yet drawn.
FetchedDraw draw(std::int64_t issue, const std::string& time, const std::string& code = "1,2,3") {
  FetchedDraw d;
  d.code = code;
  d.issue = issue;
  d.draw_time = time;
  return d;
}

// Extracts issue numbers in order so kept draws can be compared as a list.
std::vector<std::int64_t> issues_of(const std::vector<FetchedDraw>& draws) {
  std::vector<std::int64_t> out;
  for (const FetchedDraw& d : draws) out.push_back(d.issue);
  return out;
}

// The site's wall clock (UTC+8) at our unix second `at`, with the tolerance.
std::int64_t latest_at(std::int64_t at) { return at + 8 * 3600 + kDrawAheadToleranceSecs; }

// Issue 100 was seen at kNoon + 5 and the checks run at kNoon + 190. That leaves 185 s of our
// clock: room for issue 101 at 12:03 but not for 104 at 12:12.
const DrawAnchor kAnchor{.issue = 100, .draw_time = "2024-03-10 12:00:00", .code = "4,5,6", .seen_at = kNoon + 5};

TEST(IssueTrust, WhatAnAnswerIsBelievedOf) {
  struct Case {
    const char* name;
    std::vector<FetchedDraw> draws;
    std::optional<DrawAnchor> anchor;
    std::optional<std::int64_t> latest_wall;
    std::vector<std::int64_t> kept;
    std::vector<std::int64_t> left_out;
    bool other_story;
  };
  // Matches kAnchor in issue, time and code, so only the draws prepended by with() are in
  // question.
  const std::vector<FetchedDraw> history = {draw(100, "2024-03-10 12:00:00", "4,5,6"), draw(99, "2024-03-10 11:57:00")};
  // Puts the given newest draws ahead of the anchor's history, keeping newest-first order.
  auto with = [&](std::vector<FetchedDraw> newest) {
    newest.insert(newest.end(), history.begin(), history.end());
    return newest;
  };
  // Issue 101 at 12:06 is 360 s past the anchor for one issue, twice the 180 s cadence, so it is
  // left out without other_story. A placeholder ahead of latest_wall is kept as the draw to come,
  // but a real draw there is not. Only a different time for the anchor's own issue, or the
  // anchor's draw under issue 150, sets other_story and drops the whole answer. Without an anchor,
  // a six-hour pause before two on-time draws is accepted, but not before the newest alone.
  const std::vector<Case> cases = {
      {"the next draw on time", with({draw(101, "2024-03-10 12:03:00")}), kAnchor, std::nullopt, {101, 100, 99}, {}, false},
      {"the newest an hour late", with({draw(101, "2024-03-10 13:03:00")}), kAnchor, std::nullopt, {100, 99}, {101}, false},
      {"the newest 180 s late", with({draw(101, "2024-03-10 12:06:00")}), kAnchor, std::nullopt, {100, 99}, {101}, false},
      {"the newest at the end of time", with({draw(101, "9999-12-31 23:59:59")}), kAnchor, std::nullopt, {100, 99}, {101}, false},
      {"the newest a day early", with({draw(101, "2024-03-09 12:03:00")}), kAnchor, std::nullopt, {100, 99}, {101}, false},
      {"a slower newest waits for its story", with({draw(101, "2024-03-10 12:05:00")}), kAnchor, std::nullopt, {100, 99}, {101}, false},
      {"more issues than the time allows", with({draw(1100, "2024-03-10 12:03:00")}), kAnchor, std::nullopt, {100, 99}, {1100}, false},
      {"two on time", with({draw(102, "2024-03-10 12:06:00"), draw(101, "2024-03-10 12:03:00")}), kAnchor, std::nullopt,
       {102, 101, 100, 99}, {}, false},
      {"the site's clock has not reached the newest",
       with({draw(102, "2024-03-10 12:06:00"), draw(101, "2024-03-10 12:03:00")}), kAnchor, latest_at(kNoon + 190),
       {101, 100, 99}, {102}, false},
      {"a placeholder ahead of the clock is the draw to come",
       with({draw(102, "2024-03-10 12:06:00", "-,-,-"), draw(101, "2024-03-10 12:03:00")}), kAnchor,
       latest_at(kNoon + 190), {102, 101, 100, 99}, {}, false},
      {"a run further past the anchor than our clock allows since it was seen",
       with({draw(104, "2024-03-10 12:12:00"), draw(103, "2024-03-10 12:09:00"), draw(102, "2024-03-10 12:06:00"),
             draw(101, "2024-03-10 12:03:00")}),
       kAnchor, std::nullopt, {100, 99}, {104, 103, 102, 101}, false},
      {"a placeholder further past it than our clock allows",
       with({draw(104, "2024-03-10 12:12:00", "-,-,-"), draw(101, "2024-03-10 12:03:00")}), kAnchor, std::nullopt,
       {101, 100, 99}, {104}, false},
      {"the anchor's own issue at another time", {draw(101, "2024-03-10 13:03:00"), draw(100, "2024-03-10 13:00:00")},
       kAnchor, std::nullopt, {}, {101, 100}, true},
      {"a history renumbered: its issue 100 is an old draw",
       {draw(150, "2024-03-10 12:00:00", "4,5,6"), draw(149, "2024-03-10 11:57:00"), draw(100, "2024-03-10 09:30:00")},
       kAnchor, std::nullopt, {}, {150, 149, 100}, true},
      {"without an anchor: after a pause only the newest is held to the cadence",
       {draw(203, "2024-03-10 18:03:00"), draw(202, "2024-03-10 18:00:00"), draw(201, "2024-03-10 12:00:00"),
        draw(200, "2024-03-10 11:57:00")},
       std::nullopt, std::nullopt, {203, 202, 201, 200}, {}, false},
      {"without an anchor: the newest after a pause",
       {draw(202, "2024-03-10 18:00:00"), draw(201, "2024-03-10 12:00:00"), draw(200, "2024-03-10 11:57:00")},
       std::nullopt, std::nullopt, {201, 200}, {202}, false},
      {"without an anchor: nothing ahead of the site's clock",
       {draw(202, "2024-03-10 13:00:00"), draw(201, "2024-03-10 12:57:00")}, std::nullopt, latest_at(kNoon + 190), {},
       {202, 201}, false},
  };
  // Copied because leave_out_unbelievable removes draws from the vector it is given; kept is read
  // back from it.
  for (const Case& c : cases) {
    std::vector<FetchedDraw> draws = c.draws;
    // now is kNoon + 190, which is 185 s after kAnchor.seen_at.
    const AnswerVerdict v = leave_out_unbelievable(
        draws, c.anchor, TrustBounds{.interval = kInterval, .now = kNoon + 190, .latest_wall = c.latest_wall});
    EXPECT_EQ(issues_of(draws), c.kept) << c.name;
    EXPECT_EQ(v.left_out, c.left_out) << c.name;
    EXPECT_EQ(v.other_story, c.other_story) << c.name;
  }
}

// An answer stands only if its own gaps agree with the cadence and nothing lies past
// latest_wall_seen. A single draw never stands. Two draws need the site's clock. A slowed
// cadence's first 300 s gap stands only when the clock has reached it (kNoon + 305). Its second
// gap stands without the clock because two 300 s gaps agree.
TEST(IssueTrust, WhichStoriesStandOnTheirOwn) {
  struct Case {
    const char* name;
    std::vector<FetchedDraw> draws;
    std::optional<std::int64_t> latest_wall_seen;
    bool stands;
  };
  const std::optional<std::int64_t> none;
  const std::vector<Case> cases = {
      {"a history renumbered as a whole",
       {draw(151, "2024-03-10 12:03:00"), draw(150, "2024-03-10 12:00:00"), draw(149, "2024-03-10 11:57:00")}, none,
       true},
      {"the same with the site's clock",
       {draw(151, "2024-03-10 12:03:00"), draw(150, "2024-03-10 12:00:00")}, latest_at(kNoon + 185), true},
      {"the newest an hour late",
       {draw(101, "2024-03-10 13:03:00"), draw(100, "2024-03-10 12:00:00"), draw(99, "2024-03-10 11:57:00")}, none,
       false},
      {"the newest an hour late against the site's clock",
       {draw(101, "2024-03-10 13:03:00"), draw(100, "2024-03-10 12:00:00"), draw(99, "2024-03-10 11:57:00")},
       latest_at(kNoon + 185), false},
      {"the newest 180 s late, seen before the site's clock reached it",
       {draw(101, "2024-03-10 12:06:00"), draw(100, "2024-03-10 12:03:00"), draw(99, "2024-03-10 12:00:00")},
       latest_at(kNoon + 185), false},
      {"the newest at the end of time",
       {draw(101, "9999-12-31 23:59:59"), draw(100, "2024-03-10 12:00:00"), draw(99, "2024-03-10 11:57:00")}, none,
       false},
      {"the newest a day early",
       {draw(101, "2024-03-09 12:03:00"), draw(100, "2024-03-10 12:00:00"), draw(99, "2024-03-10 11:57:00")}, none,
       false},
      {"an invented issue drawn now",
       {draw(1100, "2024-03-10 12:03:00"), draw(100, "2024-03-10 12:00:00"), draw(99, "2024-03-10 11:57:00")},
       latest_at(kNoon + 185), false},
      {"a cadence that slowed: its first draw against the site's clock",
       {draw(101, "2024-03-10 12:05:00"), draw(100, "2024-03-10 12:00:00"), draw(99, "2024-03-10 11:59:00")},
       latest_at(kNoon + 305), true},
      {"a cadence that slowed: its first draw without the site's clock",
       {draw(101, "2024-03-10 12:05:00"), draw(100, "2024-03-10 12:00:00"), draw(99, "2024-03-10 11:59:00")}, none,
       false},
      {"a cadence that slowed: its second draw",
       {draw(102, "2024-03-10 12:10:00"), draw(101, "2024-03-10 12:05:00"), draw(100, "2024-03-10 12:00:00")}, none,
       true},
      {"a draw alone", {draw(101, "2024-03-10 12:03:00")}, latest_at(kNoon + 185), false},
      {"two draws without the site's clock", {draw(101, "2024-03-10 12:03:00"), draw(100, "2024-03-10 12:00:00")}, none,
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(stands_on_its_own(c.draws, kInterval, c.latest_wall_seen), c.stands) << c.name;
}

// turns grows by one per repeat of the same issue, time and code, while first_seen stays at the
// first sighting. A one-second change of time restarts at 1. A believed answer, or one whose
// newest draw is a placeholder, ends the story with nullopt.
TEST(IssueTrust, AStoryIsCountedWhileTheAnswersKeepTellingIt) {
  const std::vector<FetchedDraw> late = {draw(101, "2024-03-10 13:03:00"), draw(100, "2024-03-10 12:00:00")};
  std::vector<FetchedDraw> later = late;
  later[0].draw_time = "2024-03-10 13:03:01";

  std::optional<ToldStory> story = follow_story(std::nullopt, late, false, kNoon + 1);
  ASSERT_TRUE(story);
  EXPECT_EQ(*story, (ToldStory{.issue = 101, .draw_time = "2024-03-10 13:03:00", .code = "1,2,3", .first_seen = kNoon + 1, .turns = 1}));
  story = follow_story(story, late, false, kNoon + 3);
  EXPECT_EQ(story->turns, 2);
  EXPECT_EQ(story->first_seen, kNoon + 1);
  // Five more repeats after two bring turns to kStoryTurns.
  for (int more = 0; more < 5; ++more) story = follow_story(story, late, false, kNoon + 5);
  EXPECT_EQ(story->turns, kStoryTurns);
  story = follow_story(story, later, false, kNoon + 7);
  EXPECT_EQ(story->turns, 1) << "another time is another story";
  EXPECT_EQ(story->first_seen, kNoon + 7);
  EXPECT_EQ(follow_story(story, later, true, kNoon + 9), std::nullopt) << "believed: no story";
  EXPECT_EQ(follow_story(story, {draw(102, "", "-,-,-")}, false, kNoon + 9), std::nullopt) << "nothing drawn";
}

// The time " 2024-03-10 12:00:00 " with spaces still matches the anchor's time. A match needs the
// same time and code under a different issue.
TEST(IssueTrust, AHistoryRenumberedHoldsTheAnchorsDrawUnderAnotherIssue) {
  const std::vector<FetchedDraw> renumbered = {draw(151, "2024-03-10 12:03:00"), draw(150, " 2024-03-10 12:00:00 ", "4,5,6"),
                                               draw(149, "2024-03-10 11:57:00")};
  EXPECT_EQ(renumbered_issue_of(renumbered, kAnchor), std::optional<std::int64_t>(150));
  EXPECT_EQ(renumbered_issue_of({draw(100, "2024-03-10 12:00:00", "4,5,6")}, kAnchor), std::nullopt) << "the same issue";
  EXPECT_EQ(renumbered_issue_of({draw(150, "2024-03-10 12:00:00", "4,5,7")}, kAnchor), std::nullopt) << "other numbers";
  EXPECT_EQ(renumbered_issue_of({draw(150, "2024-03-10 12:03:00", "4,5,6")}, kAnchor), std::nullopt) << "another time";
}

}  // namespace
}  // namespace zelk
