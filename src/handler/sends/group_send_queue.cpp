#include "handler/sends/group_send_queue.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "handler/bot_log.h"
#include "handler/sends/send_retry.h"
#include "handler/sends/send_signals.h"
#include "runtime/notifier.h"

namespace zelk {

namespace {

bool outlived(const GroupSendQueue::Send& send) { return send.outlived && send.outlived(); }

void log_outlived(const App& app, const std::string& target, const std::vector<SendTag>& dropped) {
  if (dropped.empty()) return;
  emit_bot_log(app, "warn", outlived_line(target, dropped));
}

}  // namespace

struct GroupSendQueue::Impl final : SendTurns, std::enable_shared_from_this<GroupSendQueue::Impl> {
  // One group's sends: those waiting, the job that holds the group's turn,
  // and the jobs that stepped aside from it to wait for a repeat.
  struct Group {
    explicit Group(App app) : app(std::move(app)) {}

    App app;  // where its jobs run and log: the one of its first push
    std::deque<Send> queue;
    std::uint64_t holder = 0;       // the job holding the turn; 0: none
    std::set<std::uint64_t> aside;  // jobs standing aside, not holding the turn
    // Jobs aside whose repeat is due, in the order they asked, each woken
    // when the turn is theirs.
    std::deque<std::pair<std::uint64_t, std::shared_ptr<Notifier>>> comebacks;

    bool done() const { return holder == 0 && queue.empty() && aside.empty(); }
  };

  // What a turn handed on comes to: a job to start, or one aside to wake,
  // and the outlived jobs dropped on the way; all acted on with mu let go.
  struct Turn {
    std::optional<App> app;
    Job job;
    std::uint64_t id = 0;
    std::shared_ptr<Notifier> wake;
    std::vector<SendTag> dropped;
  };

  mutable std::mutex mu;
  std::unordered_map<std::string, Group> groups;  // a group is listed until done(); guarded by mu
  std::uint64_t last_id = 0;                      // guarded by mu
  Notifier idle;                                  // notified when the last group is done

  // Drops the outlived sends of `queue`, adding their tags to `dropped`.
  // Under mu.
  static void drop_outlived(std::deque<Send>& queue, std::vector<SendTag>& dropped) {
    std::erase_if(queue, [&](const Send& send) {
      if (!outlived(send)) return false;
      dropped.push_back(send.tag);
      return true;
    });
  }

  // Drops the sends of `queue` that `newer` replaces, adding their tags to
  // `dropped`. Under mu.
  static void drop_replaced(std::deque<Send>& queue, const SendTag& newer, std::vector<SendTag>& dropped) {
    if (!replaced_by_newer(newer.kind)) return;
    std::erase_if(queue, [&](const Send& send) {
      if (send.tag.kind != newer.kind) return false;
      dropped.push_back(send.tag);
      return true;
    });
  }

  // What a full backlog gave up for a new send: one waiting send, or the
  // new one itself.
  struct NoRoom {
    SendTag tag;
    bool the_new_one = false;
  };

  // Makes room in a full `queue` for `send` by the rules of push, adding
  // the tags of the outlived sends to `dropped`. Under mu.
  static std::optional<NoRoom> make_room(std::deque<Send>& queue, const Send& send, std::vector<SendTag>& dropped) {
    if (queue.size() < kBacklogLimit) return std::nullopt;
    drop_outlived(queue, dropped);
    if (queue.size() < kBacklogLimit) return std::nullopt;
    auto passing = std::find_if(queue.begin(), queue.end(), [](const Send& s) { return !is_lasting(s.tag.kind); });
    if (passing != queue.end()) {
      NoRoom evicted{passing->tag};
      queue.erase(passing);
      return evicted;
    }
    if (!is_lasting(send.tag.kind)) return NoRoom{send.tag, true};
    return std::nullopt;  // lasting texts wait beyond kBacklogLimit: a result is never refused
  }

  // Hands the free turn of the group `it` on: to the first job aside whose
  // repeat is due; else to the first live waiting job, passing over the
  // lasting ones while a job of the group stands aside (a result or bill
  // keeps its order behind the one waiting for its repeat, a text of a
  // moment goes in its moment); else to none, and a group left with nothing
  // is done. Under mu, with no job holding the turn.
  Turn pass_turn(std::unordered_map<std::string, Group>::iterator it) {
    Group& group = it->second;
    Turn turn;
    turn.app = group.app;
    if (!group.comebacks.empty()) {
      std::tie(turn.id, turn.wake) = std::move(group.comebacks.front());
      group.comebacks.pop_front();
      group.aside.erase(turn.id);
      group.holder = turn.id;
      return turn;
    }
    drop_outlived(group.queue, turn.dropped);
    auto next = group.queue.begin();
    if (!group.aside.empty()) {
      next = std::find_if(group.queue.begin(), group.queue.end(),
                          [](const Send& s) { return !is_lasting(s.tag.kind); });
    }
    if (next != group.queue.end()) {
      turn.job = std::move(next->job);
      turn.id = ++last_id;
      group.queue.erase(next);
      group.holder = turn.id;
      return turn;
    }
    if (group.done()) {
      groups.erase(it);
      if (groups.empty()) idle.notify();
    }
    return turn;
  }

  // Acts on a turn handed on, with mu let go: logs what was dropped on the
  // way, starts a job on its own task or wakes one aside.
  void give(const std::string& target, Turn turn) {
    if (!turn.app) return;
    log_outlived(*turn.app, target, turn.dropped);
    if (turn.wake) {
      turn.wake->notify();
    } else if (turn.job) {
      turn.app->spawn("group sends",
                      [self = shared_from_this(), app = *turn.app, target, job = std::move(turn.job), id = turn.id]() {
                        return run_job(self, app, target, job, id);
                      });
    }
  }

  // Runs the job `id` of `target`, logging what escapes it, and hands the
  // group's turn on when it ends.
  static boost::asio::awaitable<void> run_job(std::shared_ptr<Impl> self, App app, std::string target, Job job,
                                              std::uint64_t id) {
    // However the job ends, even destroyed unfinished at a stop, it leaves
    // its group: a group listed for good would hold its app for good.
    struct Leaving {
      Impl& impl;
      const std::string& target;
      std::uint64_t id;
      ~Leaving() { impl.leave(target, id); }
    } leaving{*self, target, id};
    std::string escaped;
    try {
      auto running = job();
      co_await std::move(running);
    } catch (...) {
      escaped = current_exception_text();
    }
    if (!escaped.empty()) emit_bot_log(app, "error", fmt::format("群消息发送出错 {}: {}", target, escaped));
  }

  // The job `id` of `target` ends, holding the turn, standing aside or
  // waiting to come back: it leaves, and a free turn is handed on.
  void leave(const std::string& target, std::uint64_t id) {
    Turn turn;
    {
      std::lock_guard hold(mu);
      auto it = groups.find(target);
      if (it == groups.end()) return;
      Group& group = it->second;
      std::erase_if(group.comebacks, [id](const auto& comeback) { return comeback.first == id; });
      if (group.holder == id) group.holder = 0;
      group.aside.erase(id);
      if (group.holder == 0) turn = pass_turn(it);
    }
    give(target, std::move(turn));
  }

  std::uint64_t step_aside(const std::string& target) override {
    Turn turn;
    std::uint64_t id = 0;
    {
      std::lock_guard hold(mu);
      auto it = groups.find(target);
      if (it == groups.end() || it->second.holder == 0) return 0;
      id = std::exchange(it->second.holder, 0);
      it->second.aside.insert(id);
      turn = pass_turn(it);
    }
    give(target, std::move(turn));
    return id;
  }

  boost::asio::awaitable<void> take_back(std::string target, std::uint64_t id) override {
    auto wake = std::make_shared<Notifier>();
    {
      std::lock_guard hold(mu);
      auto it = groups.find(target);
      if (it == groups.end() || !it->second.aside.contains(id)) co_return;
      Group& group = it->second;
      if (group.holder == 0) {
        group.aside.erase(id);
        group.holder = id;
        co_return;
      }
      group.comebacks.emplace_back(id, wake);
    }
    co_await wake->wait();
  }

  void left_aside(const std::string& target, std::uint64_t id) override { leave(target, id); }
};

GroupSendQueue::GroupSendQueue(std::shared_ptr<Sleeper> retry_pauses)
    : impl_(std::make_shared<Impl>()),
      signals_(std::make_shared<SendSignals>()),
      retry_(std::make_shared<SendRetry>(std::move(retry_pauses), impl_, signals_)) {}
GroupSendQueue::~GroupSendQueue() = default;

const std::shared_ptr<SendRetry>& GroupSendQueue::retry() const { return retry_; }

SendSignals& GroupSendQueue::signals() const { return *signals_; }

void GroupSendQueue::push(const App& app, std::string target, Send send) {
  Impl::Turn turn;
  std::vector<SendTag> dropped;
  std::optional<Impl::NoRoom> no_room;
  {
    std::lock_guard hold(impl_->mu);
    auto it = impl_->groups.try_emplace(target, app).first;
    std::deque<Send>& queue = it->second.queue;
    Impl::drop_replaced(queue, send.tag, dropped);
    const bool taken_in = !queue.empty() && queue.back().takes_in && queue.back().takes_in(send.tag);
    if (!taken_in) no_room = Impl::make_room(queue, send, dropped);
    // A new send is refused only by a full backlog, whose group's jobs run;
    // one is taken in only by a waiting send.
    if (!taken_in && (!no_room || !no_room->the_new_one)) queue.push_back(std::move(send));
    if (it->second.holder == 0) turn = impl_->pass_turn(it);
  }
  log_outlived(app, target, dropped);
  if (no_room) {
    emit_bot_log(app, "warn",
                 fmt::format("[{}] 待发消息已满 {} 条，{}不再发送", target, kBacklogLimit, describe_send(no_room->tag)));
  }
  impl_->give(target, std::move(turn));
}

std::size_t GroupSendQueue::waiting(const std::string& target) const {
  std::lock_guard hold(impl_->mu);
  auto it = impl_->groups.find(target);
  return it == impl_->groups.end() ? 0 : it->second.queue.size();
}

boost::asio::awaitable<void> GroupSendQueue::until_idle() {
  for (;;) {
    {
      std::lock_guard hold(impl_->mu);
      if (impl_->groups.empty()) co_return;
    }
    co_await impl_->idle.wait();
  }
}

}  // namespace zelk
