/*
 * Hashes each echo's content together with its kind into a 64-bit key and keeps, per group, a
 * deque of keys stamped with one sequence number shared by all groups. saw appends and trims, and
 * may evict a whole group; mark reads the current sequence. seen_since compares against a mark, so
 * a mark taken before a send matches only echoes recorded after it.
 */
#include "wxapi/sent_echoes.h"

#include <algorithm>
#include <functional>

namespace zelk {

namespace {

// A text and a file name of the same bytes are different echoes.
std::uint64_t keyed(char kind, std::string_view content) {
  const std::uint64_t h = std::hash<std::string_view>{}(content);
  // The kind is multiplied by a fixed 64-bit constant before it is mixed in, so the 't' key and
  // the 'i' key of the same bytes differ.
  return h ^ (static_cast<std::uint64_t>(static_cast<unsigned char>(kind)) * 0x9e3779b97f4a7c15ULL);
}

}  // namespace

std::uint64_t SentEchoes::text_key(std::string_view text) { return keyed('t', text); }

std::uint64_t SentEchoes::image_key(std::string_view file_name) { return keyed('i', file_name); }

std::uint64_t SentEchoes::mark() const {
  std::lock_guard hold(mu_);
  return seq_;
}

void SentEchoes::saw(std::string_view group, std::uint64_t key) {
  std::lock_guard hold(mu_);
  auto it = groups_.find(std::string(group));
  if (it == groups_.end()) {
    // The group evicted is the one whose newest echo has the lowest seq; back() always has an
    // element, since each group gets its first echo right after it is created, under the same
    // lock.
    if (groups_.size() >= kGroups) {
      auto oldest = std::min_element(groups_.begin(), groups_.end(), [](const auto& a, const auto& b) {
        return a.second.back().seq < b.second.back().seq;
      });
      groups_.erase(oldest);
    }
    it = groups_.emplace(std::string(group), std::deque<Echo>{}).first;
  }
  std::deque<Echo>& echoes = it->second;
  // Pre-increment makes the first echo seq 1, so a mark of 0 taken before anything was seen
  // matches every echo.
  echoes.push_back(Echo{key, ++seq_});
  if (echoes.size() > kPerGroup) echoes.pop_front();
}

bool SentEchoes::seen_since(std::string_view group, std::uint64_t key, std::uint64_t since) const {
  std::lock_guard hold(mu_);
  auto it = groups_.find(std::string(group));
  if (it == groups_.end()) return false;
  return std::any_of(it->second.rbegin(), it->second.rend(),
                     [&](const Echo& e) { return e.seq > since && e.key == key; });
}

}  // namespace zelk
