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

// How a group's queued text that did not go out is tried again, so that a
// chat client that hangs, or refuses for a while, loses no result. The texts
// of one group go out one after the other (the group's send queue), so a
// text tried again holds up that group's later ones and their order stays.
//
// A text the client did not answer may have gone out all the same, and the
// client takes no key by which it could tell a second copy from the first;
// nor does its answering a harmless request say that sends go through (a
// client whose sends hang still answers its state). Such a text is tried
// again only once another send, of any kind to anyone, has been answered
// since (WxApiClient::answered_sends), and kUnansweredRepeats times at most:
// a text is never in the chat more than twice. The client echoes what it
// carried out on its event stream (WxApiClient::echoes): a send whose echo
// is seen after its unanswered try went out, and is not repeated. Since the
// echo may come a little after the answers to later sends, a repeat waits
// one more pause for it once the proof is there. A text the client refused is
// sent again after the pause, kRefusalsToGiveUp times at most; while the
// client is not connected nothing is tried. The pauses grow from kFirstPause
// to kLongestPause on the injected sleeper; a text waiting for an answered
// send looks again after each.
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

  // One try of the send, made again for every retry.
  using Attempt = std::function<boost::asio::awaitable<SendTry>()>;

  // `sleeper` makes the pauses between tries (null: real time).
  explicit SendRetry(std::shared_ptr<Sleeper> sleeper = nullptr);
  SendRetry(const SendRetry&) = delete;
  SendRetry& operator=(const SendRetry&) = delete;

  // Tries `attempt`, a send of the text `tag` names to `target`, until it
  // goes out (true). It ends without (false) when the moment of `tag` has
  // passed before a try (has_outlived, read from the store; never for a
  // lasting text; one "warn" line), when the client refused it
  // kRefusalsToGiveUp times, left it unanswered once more after the one
  // repeat, or it cannot be sent ("error" line, naming it). `echo` is what
  // the client's echo of the send is matched by (SentEchoes::text_key,
  // image_key); none: its echo is not looked for. Arguments by value.
  boost::asio::awaitable<bool> until_sent(HandlerCtx ctx, std::string target, SendTag tag, Attempt attempt,
                                          std::optional<std::uint64_t> echo = std::nullopt);

 private:
  // Marks `target` as failing; true when its stretch begins now.
  bool begin_stretch(const std::string& target);
  // Marks `target` as sending again; true when it was failing.
  bool end_stretch(const std::string& target);
  // `tag` went out to `target`: the end of its stretch, told once.
  void went_out(const HandlerCtx& ctx, const std::string& target, const SendTag& tag);

  const std::shared_ptr<Sleeper> sleeper_;
  std::mutex mu_;
  std::set<std::string> failing_;  // groups in a stretch of failed tries; guarded by mu_
};

}  // namespace zelk
