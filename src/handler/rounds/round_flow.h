#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "handler/sends/group_send_queue.h"
#include "handler/handler_ctx.h"
#include "handler/rounds/told_marks.h"

namespace zelk {

class Clock;
class ReminderRegister;
class Semaphore;
class SendRetry;
class Sleeper;
class TellingMemory;

// The lottery whose issue numbers the open rounds count. Only the lottery
// loop's task touches it, one tick after the other.
struct RoundLottery {
  std::uint32_t code = 0;  // 0: not seen yet
};

// What the round flow carries besides the handler context: its pauses, its
// clock, the lock sound and the memory of the countdown reminders and of the
// lottery. Injected so that a whole round runs in a test without waiting for
// real. Copies share every handle; all are set but the last four:
// without `lottery_of_rounds` a change of lottery is not looked for; without
// `sends` every send is awaited where it is made, in turn (so a caller reads
// what went out as soon as it returns); without `steps` nothing keeps the
// round clock's lock from crossing a tick's opening of the next issue;
// without `draws` the rooms' bill and bet-list images are drawn at once.
struct RoundFlow {
  HandlerCtx ctx;
  std::shared_ptr<Sleeper> sleeper;  // the pauses between sends
  std::shared_ptr<Clock> clock;      // "now" of the countdown and the lock
  std::function<void(std::string_view file_name)> sound;  // starts a sound, returns at once
  std::shared_ptr<ReminderRegister> reminders;            // which reminders went out
  std::shared_ptr<RoundLottery> lottery_of_rounds{};
  std::shared_ptr<GroupSendQueue> sends{};
  std::shared_ptr<Semaphore> steps{};  // one permit: the tick's and the clock's store steps, one at a time
  std::shared_ptr<Semaphore> draws{};  // kImageDrawsAtOnce permits: the table images being drawn
  // The groups' told marks, with those whose write failed.
  std::shared_ptr<ToldMarkWriter> told = std::make_shared<ToldMarkWriter>();
  // What the telling jobs remember (round_telling.h); without it, each job
  // remembers nothing of the ones before, and nothing notices the groups
  // becoming reachable again.
  std::shared_ptr<TellingMemory> telling{};
  // Tests: called between the writes that open an issue (store::open_issue).
  std::function<void()> between_opening_writes{};
};

// How many of the round flow's table images (round bills, bet lists) are
// drawn at once, whichever rooms they are for. One: a round bill of 2,000
// rows is drawn on canvases of about 70 MB each, and the groups' send queues
// draw their rooms' bills side by side; each room still draws its next image
// while the others' go out.
inline constexpr std::size_t kImageDrawsAtOnce = 1;

// What every round flow of the running program shares, created once by the
// program's root and registered as a shared state: the one queue of the
// groups' sends (the round flow's, the manual lock's and the back office's
// notices, so that they keep their order in each group), the one step
// permit, the permits of the image draws, the one reminder register, the
// one writer of the told marks and the telling jobs' one memory.
struct RoundFlowShares {
  RoundFlowShares();

  std::shared_ptr<GroupSendQueue> sends;
  std::shared_ptr<Semaphore> steps;  // one permit
  std::shared_ptr<Semaphore> draws;  // kImageDrawsAtOnce permits
  std::shared_ptr<ReminderRegister> reminders;
  std::shared_ptr<ToldMarkWriter> told;
  std::shared_ptr<TellingMemory> telling;
};

// The flow of the running program: real time, the platform's sound player,
// and the handles of the RoundFlowShares registered with ctx.app (a missing
// one ends the program, naming the type).
RoundFlow real_round_flow(HandlerCtx ctx);

// Runs `job` for `target` through the flow's send queue (returns at once),
// where `tag` says when its moment has passed; or in place, now, when the
// flow has none. A full queue judges its waiting jobs on the store, under
// its mutex, on the calling thread. `takes_in`: as GroupSendQueue::Send's.
boost::asio::awaitable<void> queue_send(RoundFlow flow, std::string target, GroupSendQueue::Job job,
                                        SendTag tag = {}, std::function<bool(const SendTag&)> takes_in = {});

// What the flow's lasting texts are tried again with: its send queue's
// (null without one: each is sent once).
std::shared_ptr<SendRetry> retry_of(const RoundFlow& flow);

// `text` to every room of the game of `room` (store::game_rooms, read on
// the calling thread under the store's mutex), each followed by
// kBroadcastPause in its own queue: the round flow's broadcast; a text of
// `kind` belonging to `issue` (0: none) of each room. A lasting text is
// tried again until it goes out (retry_of), any other one once.
boost::asio::awaitable<void> queue_broadcast(RoundFlow flow, std::string room, std::string text,
                                             SendKind kind = SendKind::kNotice, std::int64_t issue = 0);
// The same into `rooms`, in order, read by the caller.
boost::asio::awaitable<void> queue_broadcast_to(RoundFlow flow, std::vector<std::string> rooms, std::string text,
                                                SendKind kind = SendKind::kNotice, std::int64_t issue = 0);

// Now on the flow's clock, in whole unix seconds.
std::int64_t flow_now_secs(const RoundFlow& flow);

// Whether the round flow's texts can reach the groups at all: the chat
// client is connected, or a webhook address takes them instead.
bool can_send_to_groups(const HandlerCtx& ctx);

// `text` followed by the line that points the players to the lottery's own
// result page (the configured lottery address, trimmed). A blank address or
// one that cannot be read adds nothing.
std::string append_lottery_site_link(std::string text, const HandlerCtx& ctx);

}  // namespace zelk
