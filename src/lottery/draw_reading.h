#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lottery/draw_history.h"
#include "lottery/draw_shape.h"

namespace zelk {

// One draw, one reading. A fetched draw's numbers are believed only when the
// lottery could have drawn them, the site's own first number and sum say the
// same as its code, and its time reads; a believed draw's first number, sum
// and direction are then those of its code alone. So the state, the store,
// the settlement, the trend and the texts can never hold two results for
// one draw. Plain values and pure functions: safe on any thread.

// Why a fetched draw's numbers are not believed.
enum class ReadingFault {
  kWrongCount,      // not the lottery's count of numbers (DrawNumberCounts)
  kOutOfRange,      // a number no lottery draws (DrawCodeKind::kOutOfRange)
  kFieldsDisagree,  // the site's first number or sum is not the code's
  kNoDrawTime,      // the draw time does not read (civil_secs)
  kTwoCodes,        // one answer gives the issue two drawn codes
};

// A fetched draw whose numbers were not believed, as the site gave it.
struct UnreadDraw {
  std::int64_t issue = 0;
  ReadingFault fault = ReadingFault::kWrongCount;
  std::string code;
  std::int64_t first_num = 0;
  std::int64_t sum_num = 0;
  std::string draw_time;
  std::string other_code{};  // kTwoCodes: the other code, as the site gave it

  friend bool operator==(const UnreadDraw&, const UnreadDraw&) = default;
};

// The fault of `draw` for a lottery drawing `counts` numbers; none when it is
// believed, and none for a site's placeholder (a code not drawn yet, which
// is no reading at all). A first number or sum of 0 says nothing: the
// site's answers give 0 for a member they leave out.
std::optional<ReadingFault> reading_fault(const FetchedDraw& draw, const DrawNumberCounts& counts);

// Gives every draw of `draws` (one answer, newest first as fetched, so that
// the copies of an issue stand together) its one reading. An issue given
// more than once is read once: copies with the same drawn code (or none) are
// one draw, the first of them kept; an issue given two drawn codes has no
// reading (kTwoCodes, the first copy kept as its placeholder), so that
// neither is told or settled before an answer gives it one code. A
// believed draw takes its first number, sum and direction from its code. A
// draw not believed keeps its issue and becomes a placeholder without
// numbers (code "", first number and sum 0, no direction): the round flow
// then opens the issue after it as after a site's own placeholder, and never
// stores or settles it; an answer that gives it a believable reading later
// settles it. When its time does not read, it takes the time the draw below
// it gives, `interval` seconds an issue later, so that the round clock still
// knows when the next draw comes. A site's placeholder keeps its code and
// time and reads no numbers either. Answers the draws not believed, highest
// issue first.
std::vector<UnreadDraw> read_draws(std::vector<FetchedDraw>& draws, const DrawNumberCounts& counts,
                                   std::int64_t interval);

// The operator's line for a draw not believed ("…，本次结果不采用"), the
// site's texts cut short.
std::string unread_draw_text(const UnreadDraw& unread, const DrawNumberCounts& counts);

}  // namespace zelk
