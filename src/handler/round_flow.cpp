/*
 * Builds the running program's RoundFlow and holds helpers the round steps share: the flow's time
 * in whole seconds, whether group sends can go anywhere, and the lottery link added to draw texts.
 */
#include "handler/round_flow.h"

#include <chrono>

#include <fmt/format.h>

#include "db/database.h"
#include "handler/bot_log.h"
#include "handler/round_countdown.h"
#include "platform/sound.h"
#include "runtime/sleeper.h"
#include "util/text.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

RoundFlow real_round_flow(HandlerCtx ctx) {
  // One RealTime object is both the sleeper and the clock, so pauses and "now" come from the same
  // source.
  auto time = std::make_shared<RealTime>();
  return RoundFlow{.ctx = std::move(ctx),
                   .sleeper = time,
                   .clock = time,
                   .sound = [](std::string_view file_name) { play_sound(file_name); },
                   .reminders = process_reminders(),
                   .lottery_of_rounds = std::make_shared<RoundLottery>()};
}

std::int64_t flow_now_secs(const RoundFlow& flow) {
  // duration_cast truncates to whole seconds since the clock's epoch.
  return std::chrono::duration_cast<std::chrono::seconds>(flow.clock->now().time_since_epoch()).count();
}

bool can_send_to_groups(const HandlerCtx& ctx) {
  if (ctx.wx->is_connected()) return true;
  return enabled_webhook_url(ctx).has_value();
}

std::string append_lottery_site_link(std::string text, const HandlerCtx& ctx) {
  auto url = ctx.db->lottery_url();
  // Without a readable address the draw texts simply go without the link.
  if (!url) return text;
  const std::string_view address = trim(*url);
  if (address.empty()) return text;
  text += fmt::format("\n\n官方直播开奖网址，点击进入可查询结果:{}", address);
  return text;
}

}  // namespace zelk
