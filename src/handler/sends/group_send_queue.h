#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "handler/sends/send_moment.h"
#include "platform/app.h"

namespace zelk {

class Sleeper;
class SendRetry;
class SendSignals;

// The round flow's sends, in order per group and on their own: a chat client
// that takes a send and answers late (or never, until its time-out) holds up
// that group's later texts only, never the reminders, the lock or the
// settlement that queued them. A job whose text lasts (is_lasting: results,
// bills, given-back stakes) tries it again until it goes out (through
// retry(), whose rules say when), so a client that hangs for rounds loses
// none of them, and they go out in order once it answers. A job whose text
// waits long for its answer, or was left unanswered and waits for its
// repeat, steps aside (SendTurns), so that no group waits on one unanswered
// send: the group's texts of a moment queued behind it go meanwhile, in
// their moment, while its lasting ones keep their order behind it; the job
// takes the turn back, ahead of those queued, to go on. A text whose
// moment has passed while it waited (has_outlived) is dropped rather than
// sent late, so the group is not flooded with rounds long gone. A group's
// backlog is bounded. Thread-safe: one mutex, held to queue or take a job
// and to judge the queued ones when a group's backlog is full.
class GroupSendQueue {
 public:
  // One send (or a few that belong together, with their pauses), run on its
  // own; it takes everything it needs by value.
  using Job = std::function<boost::asio::awaitable<void>()>;

  // A job with what it is: its tag names it in log lines, `outlived` (null:
  // never) says whether its moment has passed; it is asked when its turn
  // comes and when the backlog is full, and may read the store.
  // `takes_in` (null: nothing) is asked, while the send is the newest one
  // waiting, of each send queued after it: true when its job will tell
  // that one too, which is then not queued.
  struct Send {
    SendTag tag;
    std::function<bool()> outlived;
    Job job;
    std::function<bool(const SendTag& newer)> takes_in{};
  };

  // Jobs that may wait behind a group's running one, before the waiting
  // ones are judged to make room.
  static constexpr std::size_t kBacklogLimit = 32;

  // `retry_pauses` makes the pauses of retry() (null: real time).
  explicit GroupSendQueue(std::shared_ptr<Sleeper> retry_pauses = nullptr);
  ~GroupSendQueue();
  GroupSendQueue(const GroupSendQueue&) = delete;
  GroupSendQueue& operator=(const GroupSendQueue&) = delete;

  // Queues `send` behind the earlier jobs of `target` and returns at once. A
  // group's jobs run one after the other, each on its own task of `app` (the
  // one of the group's first push while its jobs run), one holding the
  // group's turn at a time; what escapes a job is logged ("error") and the
  // next one runs. Whenever a job's turn comes, every outlived job of the group
  // is dropped first, with one "warn" line for all of them; so are, when
  // `send` is queued, the waiting ones it replaces (replaced_by_newer). When
  // kBacklogLimit jobs wait already, the outlived ones go; else the oldest
  // one whose text does not last; else, when `send` itself does not last,
  // `send` is not queued. Nor is it when the newest waiting job takes it in
  // (Send::takes_in, asked under the mutex). A lasting text is never dropped to make room nor
  // refused: a result or bill waits however long the backlog, each job
  // holding one round's texts. Every drop is one line naming what went.
  // Judging the jobs of a full backlog asks their `outlived`, which may read
  // the store on the calling thread, under the store's mutex.
  void push(const App& app, std::string target, Send send);

  // What the jobs of lasting texts use to try them again.
  const std::shared_ptr<SendRetry>& retry() const;

  // What the sends tell of the chat client's answers: a lasting text given
  // up, the client answering again after an outage. Lives as long as this
  // queue.
  SendSignals& signals() const;

  // Jobs of `target` waiting behind its running one.
  std::size_t waiting(const std::string& target) const;

  // Returns once no job is queued, running or aside. For one waiter at a time
  // (tests, which read what was sent).
  boost::asio::awaitable<void> until_idle();

  struct Impl;  // shared with the groups' tasks

 private:
  // All set at construction.
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<SendSignals> signals_;
  std::shared_ptr<SendRetry> retry_;
};

}  // namespace zelk
