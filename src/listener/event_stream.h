#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk {

// The event stream as the chat client program writes it: blocks separated by
// a blank line, each with "event:" and "data:" lines.

// One block, read: the name of its last "event:" line (trimmed; none when the
// block has no such line) and its "data:" lines joined by line feeds, each
// without one leading blank. Field names are case-sensitive; other lines are
// ignored. Lines end in "\n" or "\r\n".
struct EventBlock {
  std::optional<std::string> name;
  std::string data;
};

EventBlock parse_event_block(std::string_view block);

// Whether a block holds comment lines (": ping") and nothing else but empty
// lines: what a writer sends to show the stream is alive.
bool is_comment_block(std::string_view block);

// Cuts decoded stream text into blocks. A block ends at a blank line, "\n\n"
// (or "\n\r\n" in a stream written with "\r\n"); text after the last blank
// line waits for more.
//
// A block that grows beyond `max_block` bytes is dropped: its text is let go
// as it arrives, up to its blank line, and the blocks after it are cut as
// usual. So the splitter never holds more than `max_block` bytes plus the
// last piece fed.
class EventBlockSplitter {
 public:
  explicit EventBlockSplitter(std::size_t max_block = std::numeric_limits<std::size_t>::max())
      : max_block_(max_block) {}

  // Appends `text` and returns the blocks it completed, in stream order,
  // without their separators.
  std::vector<std::string> feed(std::string_view text);
  // Bytes of the unfinished block that are kept.
  std::size_t pending_size() const { return buffer_.size(); }
  // Whether the unfinished block is one being dropped: what comes up to its
  // blank line is let go unread.
  bool dropping() const { return dropping_; }
  // How many blocks were found too long since the last call; each counts
  // once, when it passes the limit.
  std::size_t take_dropped() { return std::exchange(dropped_, 0); }

 private:
  std::size_t max_block_;
  std::string buffer_;
  std::size_t scanned_ = 0;   // no separator starts before this offset
  bool dropping_ = false;     // the unfinished block is too long and goes unread
  std::size_t dropped_ = 0;
};

}  // namespace zelk
