#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zelk {

// What the chat client showed of the bot's own messages on its event
// stream: it echoes every message the bot account sent, once it is in the
// chat. A send that got no answer may still have gone out; its echo is the
// proof that it did, which no answer of the client's interface gives (the
// interface names no send). Kept hashed, per group (its conversation id,
// "R:" + group id), kPerGroup echoes each, for kGroups groups at most (the
// group echoed to longest ago gives way). Fed by the event-stream listener,
// asked by the send retry. Thread-safe: one mutex, held for one call.
class SentEchoes {
 public:
  static constexpr std::size_t kPerGroup = 128;
  static constexpr std::size_t kGroups = 256;

  // What an echo is matched by: a text message's text, or an image's file
  // name as the image send named it.
  static std::uint64_t text_key(std::string_view text);
  static std::uint64_t image_key(std::string_view file_name);

  // The moment a send begins, for seen_since: echoes taken in from now on
  // are later than it.
  std::uint64_t mark() const;

  // The client showed the bot's own message `key` in `group`.
  void saw(std::string_view group, std::uint64_t key);

  // Whether an echo of `key` in `group` was taken in after `since` (a mark).
  bool seen_since(std::string_view group, std::uint64_t key, std::uint64_t since) const;

 private:
  struct Echo {
    std::uint64_t key = 0;
    std::uint64_t seq = 0;  // its place among all echoes taken in
  };

  mutable std::mutex mu_;
  std::uint64_t seq_ = 0;                                     // echoes taken in so far; guarded by mu_
  std::unordered_map<std::string, std::deque<Echo>> groups_;  // newest last; guarded by mu_
};

}  // namespace zelk
