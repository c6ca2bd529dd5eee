#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "util/error.h"

namespace zelk {

class Database;

// How far each group has been told of the draws, kept in the store (one
// setting per group, "round_told_{room}") so that a program stopped with
// texts of its draws still on the way tells the rest after its restart,
// once. A part counts as told once the chat client has answered its send
// (for the trend charts, which are not tried again: once handed on); a part
// whose send got no answer may be repeated after a restart, which is the
// one repeat the send retry allows too. Each mark is written by the send
// that tells its part, on the group's own send queue.

// The newest issue of which each part went out to one group.
struct ToldMarks {
  std::int64_t bill = 0;     // the settled round's bill
  std::int64_t result = 0;   // the draw text, or the settled round's announcement
  std::int64_t trend = 0;    // the trend charts (also with images off: nothing was left to tell)
  std::int64_t opening = 0;  // the opening (kBettingOpens) of this issue (the one after the draw)
  // A bill of several parts told in part: the issue whose bill it is (newer
  // than `bill`) and how many of its parts went out, from the first. Kept
  // under a setting of its own ("round_told_part_{room}", "{issue},{parts}").
  std::int64_t bill_partly = 0;
  std::int64_t bill_parts = 0;

  friend bool operator==(const ToldMarks&, const ToldMarks&) = default;
};

enum class ToldPart { kBill, kResult, kTrend, kOpening };

// The marks of `room`; none when it has none yet (nothing was told to it
// since the marks were kept) or they cannot be read.
std::optional<ToldMarks> read_told_marks(Database& db, std::string_view room);

// Marks `part` of `issue` as told to `room`; a mark never moves back.
[[nodiscard]] Result<void> mark_told(Database& db, std::string_view room, ToldPart part, std::int64_t issue);

// How many parts of the bill of `issue` `marks` say went out, from the
// first: none when the whole bill was told (or a later one), else the parts
// marked on their own.
std::int64_t bill_parts_told(const ToldMarks& marks, std::int64_t issue);

// The round flow's writer of the marks: a mark whose write fails is kept
// and written again with the group's next mark or by retry_failed (each
// tick), so that a restart does not tell that part again once the store
// takes writes. The first failure of a stretch is one "warn" line, naming
// the group and the store's file. Thread-safe: one mutex, held across the
// store's reads and writes of the marks (never across an await).
class ToldMarkWriter {
 public:
  void mark(Database& db, const App& app, std::string_view room, ToldPart part, std::int64_t issue);
  // Part `part` (from 1) of the bill of `issue` went out to `room`.
  void mark_bill_part(Database& db, const App& app, std::string_view room, std::int64_t issue, std::int64_t part);
  void retry_failed(Database& db, const App& app);
  // A change of lottery numbers the issues anew: every mark of `room` at or
  // above `issue` goes back below it (the one time a mark moves back), so
  // that the new lottery's rounds from `issue` on are told. A write that
  // fails is one "warn" line.
  void lower_below(Database& db, const App& app, std::string_view room, std::int64_t issue);
  // The stored marks of `room` raised by those not stored yet: what the
  // group has heard, as far as this run knows. Zeros when it has none.
  ToldMarks marks_of(Database& db, std::string_view room);

 private:
  // Stores the marks kept for `room` with the stored ones. Under mu_.
  void write_kept(Database& db, const App& app, const std::string& room);

  std::mutex mu_;
  std::map<std::string, ToldMarks, std::less<>> kept_;  // marks not stored yet, by group; guarded by mu_
  bool failing_ = false;                                // in a stretch of failed writes; guarded by mu_
};

// What of the draw `issue` one group heard before a restart.
struct ToldBefore {
  bool bill = false;
  bool result = false;
  bool trend = false;
  bool opening = false;  // of the issue after it

  friend bool operator==(const ToldBefore&, const ToldBefore&) = default;
};

// From the group's marks. A group without marks heard nothing, wherever its
// game is: a run stopped before its first answered send left none, and
// rounds it settled are still untold.
ToldBefore told_before(const std::optional<ToldMarks>& marks, std::int64_t issue);

}  // namespace zelk
