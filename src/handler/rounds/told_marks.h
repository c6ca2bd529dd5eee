#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelk {

class Database;

// How far each group has been told of the draws, kept in the store (one
// setting per group, "round_told_{room}") so that a program stopped right
// after a draw, with its texts still on the way, tells the rest of that
// draw after its restart, once. A part counts as told from the moment it is
// handed to the send path: from then on the chat client has it (or refuses
// it, which nobody learns), whatever becomes of this program; a part still
// being prepared (a chart being drawn) is told again. Each mark is written
// by the send that tells its part, on the group's own send queue: the marks
// of one group are never written by two tasks at once.

// The newest issue of which each part went out to one group.
struct ToldMarks {
  std::int64_t bill = 0;     // the settled round's bill
  std::int64_t result = 0;   // the draw text, or the settled round's announcement
  std::int64_t trend = 0;    // the trend charts (also with images off: nothing was left to tell)
  std::int64_t opening = 0;  // "🟢 开始下注🟢" of this issue (the one after the draw)

  friend bool operator==(const ToldMarks&, const ToldMarks&) = default;
};

enum class ToldPart { kBill, kResult, kTrend, kOpening };

// The marks of `room`; none when it has none yet (nothing was told to it
// since the marks were kept) or they cannot be read.
std::optional<ToldMarks> read_told_marks(Database& db, std::string_view room);

// Marks `part` of `issue` as told to `room`; a mark never moves back. A
// write that fails is dropped: a restart may then tell that part again.
void mark_told(Database& db, std::string_view room, ToldPart part, std::int64_t issue);

// What of the draw `issue` one group heard before a restart.
struct ToldBefore {
  bool bill = false;
  bool result = false;
  bool trend = false;
  bool opening = false;  // of the issue after it

  friend bool operator==(const ToldBefore&, const ToldBefore&) = default;
};

// From the group's marks. A group without marks heard all of it when its
// game is on the issue after the draw already (the run before opened it,
// and told the draw as it did so), else nothing.
ToldBefore told_before(const std::optional<ToldMarks>& marks, std::int64_t issue, bool on_next);

}  // namespace zelk
