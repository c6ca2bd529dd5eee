#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "handler/sends/send_moment.h"
#include "runtime/semaphore.h"

namespace zelk {

class Database;
class WxApiClient;

// Background mention sends that may talk to the chat client at once, in the
// whole program.
inline constexpr std::size_t kGroupSendPermits = 8;
// Background replies that may wait for a permit, in the whole program: a
// chat client that hangs must not make them pile up without end.
inline constexpr std::size_t kGroupSendBacklog = 64;

// The background mention replies of the whole program (spawn_group_send):
// those waiting for a permit, the kGroupSendPermits permits and how many
// tasks (at most kGroupSendPermits) take the waiting ones one after the
// other; a task ends when nothing waits, so a reply that arrives then starts
// a new one. One instance, created by the program's root and reached through
// HandlerCtx::replies. Thread-safe: one mutex, held to queue or take a reply
// and, when the backlog is full, to judge the waiting ones (which reads the
// store, under its mutex).
class GroupReplies {
 public:
  // One reply waiting for a permit, with its own copies of all it needs.
  struct Reply {
    std::shared_ptr<Database> db;
    std::shared_ptr<WxApiClient> wx;
    std::string target;
    std::string mention_id;
    std::string message;
    SendTag tag;

    // Whether its moment has passed; reads the store.
    bool outlived() const;
  };

  GroupReplies();
  GroupReplies(const GroupReplies&) = delete;
  GroupReplies& operator=(const GroupReplies&) = delete;

  // The replies a full backlog gave up in one stretch: from the first one
  // until the backlog has room to spare again (at most half full when a
  // reply is taken). `first` names at most kNamedEvictions of them.
  struct Evictions {
    std::size_t count = 0;
    std::vector<SendTag> first;
  };
  static constexpr std::size_t kNamedEvictions = 5;

  // Queues `reply`; true when a task must be started for it. When the
  // backlog is full, the outlived replies make room (their tags go to
  // `outlived`), else the oldest, which counts in the stretch of evictions.
  bool push(Reply reply, std::vector<SendTag>& outlived);

  // The oldest waiting reply; none when nothing waits, and the calling task
  // is then counted out. When this ends a stretch of evictions, it is handed
  // to `ended`, to be told once.
  std::optional<Reply> take(std::optional<Evictions>& ended);

  // A task that goes away without having been counted out (its runtime was
  // torn down while it waited).
  void task_gone();

  // Replies waiting for a permit now.
  std::size_t waiting() const;

  // The permits of every background send.
  Semaphore& permits() { return permits_; }

 private:
  Semaphore permits_{kGroupSendPermits};
  mutable std::mutex mu_;
  std::deque<Reply> waiting_;  // guarded by mu_
  std::size_t tasks_ = 0;      // guarded by mu_
  Evictions evicted_;          // the current stretch (count 0: none); guarded by mu_
};

}  // namespace zelk
