#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace zelk {

// Whether the chat client program answers the bot's sends, as the sends
// themselves show it: the only sign that matters, since a client whose
// sends hang still answers its state. Sends are unanswered since a moment
// when one made then has gone without an answer (or waited kUnansweredAfter
// at least) and none made later was answered meanwhile; the next answered
// send ends it. A refusal is an answer of the client that says nothing of
// this either way.
//
// Time is given by the caller: the steady clock judges how long a send has
// waited, the wall time (unix seconds) only names the moment to the
// operator. Thread-safe: one mutex guards everything, held for a few
// comparisons only.
class SendHealth {
 public:
  using Steady = std::chrono::steady_clock::time_point;

  // How long a send may wait for its answer before it counts as unanswered:
  // longer than a slow image upload takes, short enough to tell the
  // operator within seconds that his groups are not reached.
  static constexpr std::chrono::seconds kUnansweredAfter{6};

  // How a send ended: answered within 200-299, refused by the client, left
  // without a whole answer, or given up by the program itself (cancelled).
  enum class Outcome : std::uint8_t { kAnswered, kRefused, kUnanswered, kAbandoned };

  // A send is made now; the ticket ends it (a ticket ended twice, or never
  // begun, changes nothing).
  std::uint64_t begin(Steady now, std::int64_t wall_ts);
  void end(std::uint64_t ticket, Steady now, Outcome outcome);

  // The wall time since which sends have gone unanswered; 0 while they are
  // answered (or none was made).
  std::int64_t unanswered_since(Steady now) const;

 private:
  struct Start {
    Steady at;
    std::int64_t wall_ts = 0;
  };

  mutable std::mutex mu_;
  std::uint64_t next_ticket_ = 0;            // guarded by mu_
  std::map<std::uint64_t, Start> waiting_;   // sends without an answer yet, oldest first; guarded by mu_
  std::optional<Start> unanswered_;          // the first send left unanswered since the last answer; guarded by mu_
  std::optional<Steady> last_answer_;        // guarded by mu_
};

}  // namespace zelk
