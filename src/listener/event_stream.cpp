#include "listener/event_stream.h"

#include "util/text.h"

namespace zelk {

namespace {

// The longest start of a separator ("\n\r" of "\n\r\n") that a piece can
// end with.
constexpr std::size_t kSeparatorStartBytes = 2;

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

EventBlock parse_event_block(std::string_view block) {
  EventBlock out;
  while (true) {
    const auto nl = block.find('\n');
    const std::string_view line = without_cr(block.substr(0, nl));
    if (line.starts_with("event:")) {
      out.name = trimmed(line.substr(6));
    } else if (line.starts_with("data:")) {
      std::string_view data = line.substr(5);
      if (data.starts_with(' ')) data.remove_prefix(1);
      // A line feed joins data only after some text has been collected, so
      // an empty first data line adds nothing.
      if (!out.data.empty()) out.data += '\n';
      out.data.append(data);
    }
    if (nl == std::string_view::npos) break;
    block.remove_prefix(nl + 1);
  }
  return out;
}

bool is_comment_block(std::string_view block) {
  bool comment = false;
  while (true) {
    const auto nl = block.find('\n');
    const std::string_view line = without_cr(block.substr(0, nl));
    if (line.starts_with(':')) {
      comment = true;
    } else if (!line.empty()) {
      return false;
    }
    if (nl == std::string_view::npos) return comment;
    block.remove_prefix(nl + 1);
  }
}

std::vector<std::string> EventBlockSplitter::feed(std::string_view text) {
  std::vector<std::string> blocks;
  buffer_.append(text);
  std::size_t start = 0;  // beginning of the unfinished block within buffer_
  std::size_t pos = scanned_;
  while (true) {
    const auto nl = buffer_.find('\n', pos);
    if (nl == std::string::npos) {
      pos = buffer_.size();
      break;
    }
    std::size_t sep_len = 0;
    if (nl + 1 < buffer_.size() && buffer_[nl + 1] == '\n') {
      sep_len = 2;
    } else if (nl + 2 < buffer_.size() && buffer_[nl + 1] == '\r' && buffer_[nl + 2] == '\n') {
      sep_len = 3;
    } else if (nl + 1 >= buffer_.size() || (nl + 2 >= buffer_.size() && buffer_[nl + 1] == '\r')) {
      // The separator may still be completing in the next piece.
      pos = nl;
      break;
    }
    if (sep_len == 0) {
      pos = nl + 1;
      continue;
    }
    if (dropping_) {
      dropping_ = false;  // the long block ends here; the next one is read again
    } else if (nl - start > max_block_) {
      ++dropped_;  // came whole within one piece
    } else {
      blocks.emplace_back(without_cr(std::string_view(buffer_).substr(start, nl - start)));
    }
    start = nl + sep_len;
    pos = start;
  }
  buffer_.erase(0, start);
  scanned_ = (pos >= start ? pos - start : 0);
  if (scanned_ > buffer_.size()) scanned_ = buffer_.size();
  if (!dropping_ && buffer_.size() > max_block_) {
    dropping_ = true;
    ++dropped_;
  }
  if (dropping_ && buffer_.size() > kSeparatorStartBytes) {
    // Only the last bytes may begin the blank line that ends the block.
    buffer_.erase(0, buffer_.size() - kSeparatorStartBytes);
    scanned_ = 0;
  }
  return blocks;
}

}  // namespace zelk
