#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "handler/handler_ctx.h"

namespace zelk {

class Clock;
class ReminderRegister;
class Sleeper;

// The lottery whose issue numbers the open rounds count. Only the lottery
// loop's task touches it, one tick after the other.
struct RoundLottery {
  std::uint32_t code = 0;  // 0: not seen yet
};

// What the round flow carries besides the handler context: its pauses, its
// clock, the lock sound and the memory of the countdown reminders and of the
// lottery. Injected so that a whole round runs in a test without waiting for
// real. Copies share every handle; all are set but `lottery_of_rounds`,
// without which a change of lottery is not looked for.
struct RoundFlow {
  HandlerCtx ctx;
  std::shared_ptr<Sleeper> sleeper;  // the pauses between sends
  std::shared_ptr<Clock> clock;      // "now" of the countdown and the lock
  std::function<void(std::string_view file_name)> sound;  // starts a sound, returns at once
  std::shared_ptr<ReminderRegister> reminders;            // which reminders went out
  std::shared_ptr<RoundLottery> lottery_of_rounds{};
};

// The flow of the running program: real time, the platform's sound player
// and the process-wide reminder register.
RoundFlow real_round_flow(HandlerCtx ctx);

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
