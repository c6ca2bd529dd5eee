/*
 * Tests the round-telling helpers on fixed clocks. untold_rounds takes settled issues with their
 * settle times, a room's told marks and the present time, and splits what the marks lack into
 * rounds still to tell and rounds too old to tell. TellingMemory holds per-group state across
 * calls: when the groups became reachable again, which waiting issues it has already named, and
 * how often each part of a round was given up.
 */
#include "handler/rounds/round_telling.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelk {
namespace {

// A fixed instant in seconds, so every settled_at in the cases is an exact offset from it.
constexpr std::int64_t kNow = 1'710'043'200;
constexpr std::int64_t kMinute = 60;

// Rounds 1..n, round i settled (n - i) draws of `every` seconds ago.
std::vector<SettledIssue> rounds_up_to(std::int64_t n, std::int64_t every) {
  std::vector<SettledIssue> out;
  // Newest first; rounds_up_to(3, 60) gives issue 3 at kNow, 2 at kNow - 60 and 1 at kNow - 120.
  for (std::int64_t i = n; i >= 1; --i) out.push_back({.issue = i, .settled_at = kNow - (n - i) * every});
  return out;
}

// Inclusive at both ends: range(31, 40) holds ten issues.
std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = first; i <= last; ++i) out.push_back(i);
  return out;
}

TEST(UntoldRoundsTest, WhatTheMarksLackWithinTheBound) {
  struct Case {
    const char* name;
    std::vector<SettledIssue> rounds;
    ToldMarks marks;
    UntoldRounds expected;
  };
  // In the outage case issue 30 settled exactly 1800 s ago, inside the half hour, yet is too old:
  // only the ten newest are told.
  const std::vector<Case> cases = {
      {"nothing settled", {}, {}, {}},
      {"all told", rounds_up_to(5, kMinute), {.bill = 5, .result = 5}, {}},
      {"the newest round's announcement lost", rounds_up_to(5, kMinute), {.bill = 5, .result = 4}, {.tell = {5}}},
      {"bill lost, announcement of a later draw told", rounds_up_to(5, kMinute), {.bill = 4, .result = 5},
       {.tell = {5}}},
      {"no marks: everything recent", rounds_up_to(3, kMinute), {}, {.tell = {1, 2, 3}}},
      // Forty draws three minutes apart: the last thirty minutes hold ten.
      {"a two-hour outage", rounds_up_to(40, 3 * kMinute), {.bill = 0, .result = 0},
       {.tell = range(31, 40), .too_old = range(1, 30)}},
      {"more than ten within the half hour", rounds_up_to(25, kMinute), {},
       {.tell = range(16, 25), .too_old = range(1, 15)}},
      {"just inside and just outside the half hour",
       {{.issue = 7, .settled_at = kNow - 30 * kMinute}, {.issue = 6, .settled_at = kNow - 30 * kMinute - 1}},
       {},
       {.tell = {7}, .too_old = {6}}},
      {"a settlement ahead of our clock counts as recent", {{.issue = 9, .settled_at = kNow + 3600}}, {},
       {.tell = {9}}},
      {"a round corrected since is one round, by its latest settlement",
       {{.issue = 4, .settled_at = kNow}, {.issue = 4, .settled_at = kNow - 3 * 3600}, {.issue = 3, .settled_at = kNow}},
       {.bill = 2, .result = 2},
       {.tell = {3, 4}}},
  };
  for (const Case& c : cases) EXPECT_EQ(untold_rounds(c.rounds, c.marks, kNow), c.expected) << c.name;
}

TEST(TellingMemoryTest, RemembersOnceWhatItSaid) {
  TellingMemory memory;
  // reachable_again answers true only for a true that follows a false.
  EXPECT_FALSE(memory.reachable_again(false));
  EXPECT_TRUE(memory.reachable_again(true)) << "the groups came back";
  EXPECT_FALSE(memory.reachable_again(true));
  EXPECT_FALSE(memory.reachable_again(false));
  EXPECT_TRUE(memory.reachable_again(true));

  EXPECT_EQ(memory.newly_waiting("R:a", {5, 6}), (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(memory.newly_waiting("R:a", {5, 6, 7}), (std::vector<std::int64_t>{7})) << "said once";
  EXPECT_EQ(memory.newly_waiting("R:b", {5}), (std::vector<std::int64_t>{5})) << "each group on its own";
  // told_at_last hands back everything named for the group and clears it, so a second call is
  // empty.
  EXPECT_EQ(memory.told_at_last("R:a"), (std::vector<std::int64_t>{5, 6, 7}));
  EXPECT_TRUE(memory.told_at_last("R:a").empty());

  EXPECT_TRUE(memory.first_naming("R:a", 3));
  EXPECT_FALSE(memory.first_naming("R:a", 3));
  // The count is kept per group, issue and part, rising by one each call.
  EXPECT_EQ(memory.gave_up("R:a", 3, 1), 1);
  EXPECT_EQ(memory.gave_up("R:a", 3, 1), 2);
  EXPECT_EQ(memory.gave_up("R:a", 3, 0), 1) << "each part counts on its own";
}

}  // namespace
}  // namespace zelk
