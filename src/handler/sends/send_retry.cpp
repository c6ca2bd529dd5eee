#include "handler/sends/send_retry.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "handler/bot_log.h"
#include "runtime/sleeper.h"
#include "wxapi/sent_echoes.h"

namespace zelk {

namespace {

// Why nothing was tried, in the stretch's first line.
constexpr std::string_view kNotConnected = "聊天客户端未连接";

Sleeper::Duration longer(Sleeper::Duration pause) {
  return std::min<Sleeper::Duration>(pause * 2, SendRetry::kLongestPause);
}

}  // namespace

SendTry send_try_of(Delivery delivery) {
  switch (delivery.fate) {
    case RequestFate::kAnswered:
      return {};
    case RequestFate::kRefused:
      return {SendTry::Fate::kRefused, delivery.answer.error()};
    case RequestFate::kUnanswered:
      return {SendTry::Fate::kUnanswered, delivery.answer.error()};
    case RequestFate::kNotSent:
      break;
  }
  return {SendTry::Fate::kUnsendable, delivery.answer.error()};
}

SendRetry::SendRetry(std::shared_ptr<Sleeper> sleeper)
    : sleeper_(sleeper ? std::move(sleeper) : std::make_shared<RealTime>()) {}

bool SendRetry::begin_stretch(const std::string& target) {
  std::lock_guard hold(mu_);
  return failing_.insert(target).second;
}

bool SendRetry::end_stretch(const std::string& target) {
  std::lock_guard hold(mu_);
  return failing_.erase(target) > 0;
}

void SendRetry::went_out(const HandlerCtx& ctx, const std::string& target, const SendTag& tag) {
  if (end_stretch(target)) emit_bot_log(ctx.app, "ok", fmt::format("[{}] 恢复发送：{}", target, describe_send(tag)));
}

boost::asio::awaitable<bool> SendRetry::until_sent(HandlerCtx ctx, std::string target, SendTag tag,
                                                   Attempt attempt, std::optional<std::uint64_t> echo) {
  const std::function<bool()> outlived = outlived_check(ctx.db, target, tag);
  SentEchoes& echoes = ctx.wx->echoes();
  Sleeper::Duration pause = kFirstPause;
  int refusals = 0;
  int unanswered = 0;
  // Set after a try got no answer: the count of answered sends then, which
  // another send must pass before this text is tried again.
  std::optional<std::uint64_t> proof_after;
  // The echoes before that try, and whether the proof came at the last look
  // already (the echo had that pause to come).
  std::uint64_t echoes_before = 0;
  bool proof_seen = false;
  for (;;) {
    if (outlived()) {
      emit_bot_log(ctx.app, "warn", outlived_line(target, {tag}));
      co_return false;
    }
    if (proof_after && echo && echoes.seen_since(target, *echo, echoes_before)) {
      went_out(ctx, target, tag);
      co_return true;
    }
    if (proof_after && ctx.wx->answered_sends() > *proof_after) {
      if (!echo || proof_seen) proof_after.reset();
      proof_seen = true;
    }
    if (!proof_after) {
      const std::uint64_t before = echoes.mark();
      SendTry tried = co_await attempt();
      std::string why;
      switch (tried.fate) {
        case SendTry::Fate::kSent:
          went_out(ctx, target, tag);
          co_return true;
        case SendTry::Fate::kUnsendable:
          emit_bot_log(ctx.app, "error",
                       fmt::format("[{}] {}无法发送：{}", target, describe_send(tag), tried.error.full()));
          co_return false;
        case SendTry::Fate::kRefused:
          if (++refusals >= kRefusalsToGiveUp) {
            emit_bot_log(ctx.app, "error",
                         fmt::format("[{}] {}被拒绝 {} 次，不再重发：{}", target, describe_send(tag), refusals,
                                     tried.error.full()));
            co_return false;
          }
          why = tried.error.full();
          break;
        case SendTry::Fate::kUnanswered:
          if (++unanswered > kUnansweredRepeats) {
            emit_bot_log(ctx.app, "error",
                         fmt::format("[{}] {}无应答 {} 次，不再重发：{}", target, describe_send(tag), unanswered,
                                     tried.error.full()));
            co_return false;
          }
          proof_after = ctx.wx->answered_sends();
          echoes_before = before;
          why = tried.error.full();
          break;
        case SendTry::Fate::kOffline:
          why = kNotConnected;
          break;
      }
      if (begin_stretch(target)) {
        emit_bot_log(ctx.app, "warn", fmt::format("[{}] {}未能发出，稍后重发：{}", target, describe_send(tag), why));
      }
    }
    co_await sleeper_->sleep_for(pause);
    pause = longer(pause);
  }
}

}  // namespace zelk
