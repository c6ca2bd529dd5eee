#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "handler/handler_ctx.h"
#include "handler/sends/send_moment.h"
#include "util/error.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

class Sleeper;
class SendSignals;

// What became of one try of a send.
struct SendTry {
  enum class Fate {
    kSent,        // it went out, or a webhook address took it
    kOffline,     // the chat client is not connected: nothing was tried
    kRefused,     // the client program answered outside 200-299: it did not go out
    kUnanswered,  // no whole answer: it may or may not have gone out
    kUnsendable,  // it cannot be sent at all (no client address)
  };
  Fate fate = Fate::kSent;
  Error error{};  // why it did not go out; empty for kSent and kOffline
};

// A try of WxApiClient, by how far its request got.
SendTry send_try_of(Delivery delivery);

// A group's turn to send, as its send queue hands it out (GroupSendQueue):
// a job that waits to try its text again steps aside, so that the group's
// later texts go meanwhile, and takes its turn back to go on. Thread-safe.
class SendTurns {
 public:
  virtual ~SendTurns() = default;

  // The job of `target` that holds its turn now steps aside; the id it takes
  // its turn back by, or 0 when no job holds it (nothing is given back).
  virtual std::uint64_t step_aside(const std::string& target) = 0;
  // Returns once the job `id` that stepped aside holds the turn of `target`
  // again: as soon as the job holding it now ends or steps aside, ahead of
  // the jobs queued meanwhile, in the order the jobs asked.
  virtual boost::asio::awaitable<void> take_back(std::string target, std::uint64_t id) = 0;
  // The job `id` ended while it stood aside (cancelled): it takes no turn.
  virtual void left_aside(const std::string& target, std::uint64_t id) = 0;
};

// How a group's queued text that did not go out is tried again, so that a
// chat client that hangs, or refuses for a while, loses no result, and a
// client that lost one send stops no group. The texts of one group go out
// one after the other (the group's send queue), so a text refused and tried
// again holds up that group's later ones and their order stays.
//
// A text the client did not answer may have gone out all the same, and the
// client takes no key by which it could tell a second copy from the first.
// Such a text is tried again kUnansweredRepeats times at most (a text is
// never in the chat more than twice): once the client has answered anything
// since (WxApiClient::answered_requests: a send of any kind to anyone, its
// state, a list), or kRepeatWait after the try at the latest, so that a
// group whose chat is quiet is not silenced by one lost send. Meanwhile it
// steps aside from its group's turn (SendTurns), as does a try still
// unanswered after kPatience: the group's texts of a moment go in their
// moment, and the text takes its turn back for its repeat. The
// client echoes what it carried out on its event stream
// (WxApiClient::echoes): a send whose echo is seen after its unanswered try
// went out, and is not repeated. Since the echo may come a little after the
// answers to later sends, a repeat waits one more pause for it once the
// client answered (not past kRepeatWait). A text the client refused is sent
// again after the pause, kRefusalsToGiveUp times at most; while the client
// is not connected nothing is tried. The pauses grow from kFirstPause to
// kLongestPause on the injected sleeper; a text waiting for an answer looks
// again after each.
//
// What the client's answers say goes to the signals (SendSignals): each
// unanswered try, each answer seen, each lasting text given up.
//
// A group's stretch of failed tries is told once when it begins ("warn")
// and once when a text goes out again ("ok"). Thread-safe: one mutex guards
// which groups are in a stretch; it is never held across an await.
class SendRetry {
 public:
  static constexpr std::chrono::seconds kFirstPause{2};
  static constexpr std::chrono::seconds kLongestPause{30};
  static constexpr int kRefusalsToGiveUp = 5;
  static constexpr int kUnansweredRepeats = 1;
  // The longest an unanswered text waits for its repeat.
  static constexpr std::chrono::seconds kRepeatWait{30};
  // How long a try from a group's queue may wait for its answer before the
  // group's texts of a moment go past it (a send answers within a second
  // or two; one left unanswered ends only at the client's time-out).
  static constexpr std::chrono::seconds kPatience{5};

  // One try of the send, made again for every retry.
  using Attempt = std::function<boost::asio::awaitable<SendTry>()>;

  // `sleeper` makes the pauses between tries (null: real time); `turns`
  // are those of the groups' queue the texts are sent from (null: a text
  // waits in place); `signals` hear the client's answers (null: a set of
  // its own nobody listens to).
  explicit SendRetry(std::shared_ptr<Sleeper> sleeper = nullptr, std::shared_ptr<SendTurns> turns = nullptr,
                     std::shared_ptr<SendSignals> signals = nullptr);
  ~SendRetry();
  SendRetry(const SendRetry&) = delete;
  SendRetry& operator=(const SendRetry&) = delete;

  // Tries `attempt`, a send of the text `tag` names to `target`, until it
  // goes out (true). Called from the job of `target`'s queue that holds its
  // turn (or with no queue); the job holds it again when this returns. It
  // ends without (false) when the moment of `tag` has passed before a try
  // (has_outlived, read from the store; never for a lasting text; one "warn"
  // line), when the client refused it kRefusalsToGiveUp times, left it
  // unanswered once more after the one repeat, or it cannot be sent ("error"
  // line, naming it; a lasting text is told to SendSignals::given_up).
  // `echo` is what the client's echo of the send is matched by
  // (SentEchoes::text_key, image_key); none: its echo is not looked for.
  // Arguments by value.
  boost::asio::awaitable<bool> until_sent(HandlerCtx ctx, std::string target, SendTag tag, Attempt attempt,
                                          std::optional<std::uint64_t> echo = std::nullopt);

  // What is told of the client's answers.
  const std::shared_ptr<SendSignals>& signals() const;

 private:
  // Marks `target` as failing; true when its stretch begins now.
  bool begin_stretch(const std::string& target);
  // Marks `target` as sending again; true when it was failing.
  bool end_stretch(const std::string& target);
  // One try of `attempt`. With turns, one still unanswered after kPatience
  // steps aside from its group's turn while it waits (a task of its own
  // waits the patience out).
  class StandingAside;  // a text's place in its group's turn
  boost::asio::awaitable<SendTry> try_once(const Attempt& attempt, StandingAside& aside);
  // `tag` to `target` is given up: told to the signals when it lasts.
  void gave_up(const std::string& target, const SendTag& tag);
  // `tag` went out to `target`: the end of its stretch, told once.
  void went_out(const HandlerCtx& ctx, const std::string& target, const SendTag& tag);

  const std::shared_ptr<Sleeper> sleeper_;
  // The queue's jobs hold this retry: its turns are held weakly, so that
  // jobs waiting in a queue do not keep it alive. Expired or null: a text
  // waits in place.
  const std::weak_ptr<SendTurns> turns_;
  const std::shared_ptr<SendSignals> signals_;  // never null
  std::mutex mu_;
  std::set<std::string> failing_;  // groups in a stretch of failed tries; guarded by mu_
};

}  // namespace zelk
