#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lottery/draw_history.h"

namespace zelk {

// The newest draw already believed: what a later answer's issues are judged
// against.
struct DrawAnchor {
  std::int64_t issue = 0;
  std::string draw_time{};   // as the site wrote it
  std::string code{};        // as the site wrote it
  std::int64_t seen_at = 0;  // our unix seconds when it was first seen

  friend bool operator==(const DrawAnchor&, const DrawAnchor&) = default;
};

// What an answer is judged by besides the anchor.
struct TrustBounds {
  std::int64_t interval = 1;  // the lottery's usual seconds between draws (history_interval)
  std::int64_t now = 0;       // our unix seconds when the answer came
  // The latest wall time a drawn result may carry now (latest_draw_wall);
  // none while the site's clock is not known.
  std::optional<std::int64_t> latest_wall{};
};

// How an answer stands against the draws believed before.
struct AnswerVerdict {
  std::vector<std::int64_t> left_out{};  // the issues not believed, highest first
  // The answer holds the anchor's own issue at another time: it tells
  // another story than the one believed, and none of it is believed.
  bool other_story = false;
};

// Leaves out of `draws` (newest first) each draw whose issue or time the
// lottery's cadence does not allow: past the draw believed before it (the
// anchor, then the answer's own draws from the oldest up), an issue counts
// only when the time between the two draws holds that many intervals (half
// an interval to spare; a time that does not read allows the next issue
// only), and the newest drawn result (whose time tells when the next draw
// comes) only when it lies no more than that many intervals and a half
// after it (an older one may follow a pause); a drawn result never when its
// time lies past `bounds.latest_wall`; and none past the anchor when those
// believed run further past it than our own clock allows since the anchor
// was seen (with one draw more for the anchor's age when it was seen), so
// that a lagging answer's anchor is never walked up from draw to draw. Draws at
// or behind the anchor, and issues of 0 or less, are history and stay,
// unless the answer holds the anchor's issue at another time: then nothing
// stays. Without an anchor the oldest drawn result of the answer that is not
// ahead of the site's clock is believed. A placeholder (no drawn code) is
// judged like a draw but judges no later one.
AnswerVerdict leave_out_unbelievable(std::vector<FetchedDraw>& draws, const std::optional<DrawAnchor>& anchor,
                                     const TrustBounds& bounds);

// Whether the newest drawn result of `draws` (an answer as it came, newest
// first) tells a story that stands on its own: its time reads, and against
// the drawn result before it in the answer its issue is allowed by the time
// between them (as above), and its time either is vouched for by the site's
// clock (no later than `latest_wall_seen`, the latest wall time a draw could
// carry when this story was first seen) or, while that clock is not known,
// lies no further past the one before than the answer's own cadence allows
// (the gap before that one and a half). A history renumbered as a whole,
// or a cadence that slowed, stands; a single draw with a wrong time does
// not.
bool stands_on_its_own(const std::vector<FetchedDraw>& draws, std::int64_t interval,
                       std::optional<std::int64_t> latest_wall_seen);

// How many answers in a row must tell the same story against the anchor
// before it gives way to them.
inline constexpr int kStoryTurns = 3;

// A story the answers tell against the anchor: the newest drawn result they
// hold while it is not believed.
struct ToldStory {
  std::int64_t issue = 0;
  std::string draw_time{};      // as the site wrote it
  std::string code{};           // as the site wrote it
  std::int64_t first_seen = 0;  // our unix seconds of the first answer that told it
  int turns = 0;                // answers in a row that told it

  friend bool operator==(const ToldStory&, const ToldStory&) = default;
};

// The story after one more answer `told` (as it came, newest first) at our
// unix second `now`: when its newest drawn result was not `believed`, the same
// one as `before` counts once more and another one starts anew; when it was,
// there is none.
std::optional<ToldStory> follow_story(const std::optional<ToldStory>& before, const std::vector<FetchedDraw>& told,
                                      bool believed, std::int64_t now);

// The issue under which `draws` holds the anchor's own draw (the same time
// and numbers), when that is another issue than the anchor's: a history
// renumbered as a whole. None otherwise.
std::optional<std::int64_t> renumbered_issue_of(const std::vector<FetchedDraw>& draws, const DrawAnchor& anchor);

}  // namespace zelk
