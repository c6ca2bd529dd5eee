#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/app.h"

namespace zelk {

// The round flow's sends, in order per group and on their own: a chat client
// that takes a send and answers late (or never, until its time-out) holds up
// that group's later texts only, never the reminders, the lock or the
// settlement that queued them. Thread-safe: one mutex, held only to queue or
// take a job.
class GroupSendQueue {
 public:
  // One send (or a few that belong together, with their pauses), run on its
  // own; it takes everything it needs by value.
  using Job = std::function<boost::asio::awaitable<void>()>;

  GroupSendQueue();
  ~GroupSendQueue();
  GroupSendQueue(const GroupSendQueue&) = delete;
  GroupSendQueue& operator=(const GroupSendQueue&) = delete;

  // Queues `job` behind the earlier jobs of `target` and returns at once. A
  // group's jobs run one after the other on one task of `app`, started when
  // its queue was empty; what escapes a job is logged ("error") and the next
  // one runs.
  void push(const App& app, std::string target, Job job);

  // Returns once no job is queued or running. For one waiter at a time
  // (tests, which read what was sent).
  boost::asio::awaitable<void> until_idle();

  struct Impl;  // shared with the groups' tasks

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelk
