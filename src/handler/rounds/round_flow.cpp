/*
 * Builds the running program's round flow from the handles registered with the application, and
 * routes the flow's group texts. A send goes into the shared group send queue when the flow has
 * one, or is awaited in place when it has none. A broadcast reads the game's rooms and queues one
 * job per room; each job sends the text and then pauses for kBroadcastPause. Lasting kinds are
 * retried through the queue's retry handle, and any other kind is sent once. Small helpers give
 * the flow's clock in unix seconds, tell whether the groups can be reached, and add the lottery
 * site link to a text.
 */
#include "handler/rounds/round_flow.h"

#include <chrono>

#include <fmt/format.h>

#include "db/database.h"
#include "db/game_config.h"
#include "db/settings.h"
#include "handler/bot_log.h"
#include "handler/rounds/game_broadcast.h"
#include "handler/rounds/reminder_register.h"
#include "handler/rounds/round_telling.h"
#include "handler/sends/send_paths.h"
#include "runtime/semaphore.h"
#include "platform/sound.h"
#include "runtime/sleeper.h"
#include "util/text.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

namespace {

// One room's part of a broadcast; a lasting text with `retry` is tried
// until it goes out.
boost::asio::awaitable<void> text_then_pause(HandlerCtx ctx, std::string target, std::string text, SendTag tag,
                                             std::shared_ptr<SendRetry> retry, std::shared_ptr<Sleeper> sleeper) {
  // Only lasting kinds take `retry`, which is null when the flow has no send queue (retry_of).
  if (is_lasting(tag.kind)) {
    auto send = send_room_text_lasting(ctx, std::move(retry), std::move(target), std::move(text), std::move(tag));
    co_await std::move(send);
  } else {
    auto send = send_room_text_owned(ctx, std::move(target), std::move(text));
    co_await std::move(send);
  }
  // The pause follows every send, failed ones too, so each room's sends stay spaced by
  // kBroadcastPause.
  co_await sleeper->sleep_for(kBroadcastPause);
}

}  // namespace

// One permit in `steps` keeps the tick's and the clock's store steps from running side by side.
RoundFlowShares::RoundFlowShares()
    : sends(std::make_shared<GroupSendQueue>()),
      steps(std::make_shared<Semaphore>(1)),
      draws(std::make_shared<Semaphore>(kImageDrawsAtOnce)),
      reminders(std::make_shared<ReminderRegister>()),
      told(std::make_shared<ToldMarkWriter>()),
      telling(std::make_shared<TellingMemory>()) {}

RoundFlow real_round_flow(HandlerCtx ctx) {
  // One RealTime object serves as both the sleeper and the clock.
  auto time = std::make_shared<RealTime>();
  const std::shared_ptr<RoundFlowShares> shares = ctx.app.state<RoundFlowShares>();
  return RoundFlow{.ctx = std::move(ctx),
                   .sleeper = time,
                   .clock = time,
                   .sound = [](std::string_view file_name) { play_sound(file_name); },
                   .reminders = shares->reminders,
                   .lottery_of_rounds = std::make_shared<RoundLottery>(),
                   .sends = shares->sends,
                   .steps = shares->steps,
                   .draws = shares->draws,
                   .told = shares->told,
                   .telling = shares->telling};
}

boost::asio::awaitable<void> queue_send(RoundFlow flow, std::string target, GroupSendQueue::Job job,
                                        SendTag tag, std::function<bool(const SendTag&)> takes_in) {
  if (flow.sends) {
    // The outlived check is built now from the store, target and tag; the job runs later, so this
    // call returns before anything is sent.
    std::function<bool()> outlived = outlived_check(flow.ctx.db, target, tag);
    flow.sends->push(flow.ctx.app, std::move(target),
                     GroupSendQueue::Send{std::move(tag), std::move(outlived), std::move(job), std::move(takes_in)});
    co_return;
  }
  // With no queue the job runs here, so the caller sees the send done once this returns.
  auto running = job();
  co_await std::move(running);
}

std::shared_ptr<SendRetry> retry_of(const RoundFlow& flow) { return flow.sends ? flow.sends->retry() : nullptr; }

boost::asio::awaitable<void> queue_broadcast(RoundFlow flow, std::string room, std::string text, SendKind kind,
                                             std::int64_t issue) {
  std::vector<std::string> rooms = store::game_rooms(*flow.ctx.db, room);
  auto queued = queue_broadcast_to(std::move(flow), std::move(rooms), std::move(text), kind, issue);
  co_await std::move(queued);
}

boost::asio::awaitable<void> queue_broadcast_to(RoundFlow flow, std::vector<std::string> rooms, std::string text,
                                                SendKind kind, std::int64_t issue) {
  const HandlerCtx& ctx = flow.ctx;
  const SendTag tag{kind, issue, {}};
  for (const std::string& target : rooms) {
    auto queued = queue_send(
        flow, target,
        [ctx, target, text, tag, retry = retry_of(flow), sleeper = flow.sleeper]() {
          return text_then_pause(ctx, target, text, tag, retry, sleeper);
        },
        tag);
    co_await std::move(queued);
  }
}

std::int64_t flow_now_secs(const RoundFlow& flow) {
  // duration_cast truncates, so 1.9 seconds past a whole second counts as that whole second.
  return std::chrono::duration_cast<std::chrono::seconds>(flow.clock->now().time_since_epoch()).count();
}

bool can_send_to_groups(const HandlerCtx& ctx) {
  if (ctx.wx->is_connected()) return true;
  // When the chat client is not connected, an enabled webhook address still lets the texts reach
  // the groups.
  return enabled_webhook_url(*ctx.db).has_value();
}

std::string append_lottery_site_link(std::string text, const HandlerCtx& ctx) {
  auto url = store::lottery_url(*ctx.db);
  // Without a readable address the draw texts simply go without the link.
  if (!url) return text;
  const std::string_view address = trim(*url);
  // An address made only of spaces trims to nothing and adds no line.
  if (address.empty()) return text;
  text += fmt::format("\n\n官方直播开奖网址，点击进入可查询结果:{}", address);
  return text;
}

}  // namespace zelk
