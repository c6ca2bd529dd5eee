#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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

// Cuts decoded stream text into blocks. A block ends at a blank line, "\n\n"
// (or "\n\r\n" in a stream written with "\r\n"); text after the last blank
// line waits for more.
class EventBlockSplitter {
 public:
  // Appends `text` and returns the blocks it completed, in stream order,
  // without their separators.
  std::vector<std::string> feed(std::string_view text);
  // Bytes of the unfinished block.
  std::size_t pending_size() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;  // no separator starts before this offset
};

}  // namespace zelk
