#include "handler/sends/send_retry.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "handler/bot_log.h"
#include "handler/sends/send_signals.h"
#include "runtime/notifier.h"
#include "runtime/sleeper.h"
#include "wxapi/sent_echoes.h"

namespace zelk {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Why nothing was tried, in the stretch's first line.
constexpr std::string_view kNotConnected = "聊天客户端未连接";

Sleeper::Duration longer(Sleeper::Duration pause) {
  return std::min<Sleeper::Duration>(pause * 2, SendRetry::kLongestPause);
}

// A try's patience, shared by the try and the task that waits it out:
// whether the try has ended, and the id its job stepped aside by when the
// patience ran out first.
struct Patience {
  std::mutex mu;
  bool ended = false;       // guarded by mu
  std::uint64_t aside = 0;  // guarded by mu
  Notifier over;            // notified when the try ends: the wait is cut short
};

// Waits out a try's patience on a task of its own (the try itself is
// awaited by its sender as any request is), then steps its job aside
// unless it has ended.
boost::asio::awaitable<void> wait_out(std::shared_ptr<Sleeper> sleeper, std::shared_ptr<SendTurns> turns,
                                      std::string target, std::shared_ptr<Patience> patience) {
  // Cut short when the try ends, so that no wait outlives its try.
  auto raced = co_await (sleeper->sleep_for(SendRetry::kPatience) || patience->over.wait());
  if (raced.index() == 1) co_return;
  std::lock_guard hold(patience->mu);
  if (!patience->ended) patience->aside = turns->step_aside(target);
}

// How much the client has answered so far.
struct Answers {
  std::uint64_t sends = 0;
  std::uint64_t requests = 0;

  // Whether it answered anything since `then`.
  bool passed(const Answers& then) const { return sends > then.sends || requests > then.requests; }
};

Answers answers_of(const WxApiClient& wx) { return {wx.answered_sends(), wx.answered_requests()}; }

}  // namespace

// A text's place in its group's turn while it waits for its repeat: it
// steps aside at most once at a time, and is back in its turn before it
// tries again or ends. Ended while aside (cancelled), it leaves its place.
class SendRetry::StandingAside {
 public:
  StandingAside(std::shared_ptr<SendTurns> turns, const std::string& target)
      : turns_(std::move(turns)), target_(target) {}
  StandingAside(const StandingAside&) = delete;
  StandingAside& operator=(const StandingAside&) = delete;
  ~StandingAside() {
    if (id_ != 0) turns_->left_aside(target_, id_);
  }

  void step_aside() {
    if (turns_ && id_ == 0) id_ = turns_->step_aside(target_);
  }
  const std::string& target() const { return target_; }
  const std::shared_ptr<SendTurns>& turns() const { return turns_; }
  // The job stepped aside by `id` while its try waited.
  void stepped_aside(std::uint64_t id) {
    if (id_ == 0) id_ = id;
  }
  boost::asio::awaitable<void> come_back() {
    if (id_ == 0) co_return;
    co_await turns_->take_back(target_, id_);
    id_ = 0;
  }

 private:
  const std::shared_ptr<SendTurns> turns_;  // null: the text waits in place
  const std::string& target_;
  std::uint64_t id_ = 0;  // while aside: the job's id in its group's turn
};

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

SendRetry::SendRetry(std::shared_ptr<Sleeper> sleeper, std::shared_ptr<SendTurns> turns,
                     std::shared_ptr<SendSignals> signals)
    : sleeper_(sleeper ? std::move(sleeper) : std::make_shared<RealTime>()),
      turns_(std::move(turns)),
      signals_(signals ? std::move(signals) : std::make_shared<SendSignals>()) {}

SendRetry::~SendRetry() = default;

const std::shared_ptr<SendSignals>& SendRetry::signals() const { return signals_; }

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
  // Set after a try got no answer: the client's answers then, which it must
  // pass (or kRepeatWait) before this text is tried again.
  std::optional<Answers> proof_after;
  Sleeper::Duration waited{};
  // The echoes before that try, and whether the proof came at the last look
  // already (the echo had that pause to come).
  std::uint64_t echoes_before = 0;
  bool proof_seen = false;
  // While the text waits for its repeat, the group's later texts go.
  StandingAside aside(turns_.lock(), target);
  for (;;) {
    if (outlived()) {
      co_await aside.come_back();
      emit_bot_log(ctx.app, "warn", outlived_line(target, {tag}));
      co_return false;
    }
    if (proof_after && echo && echoes.seen_since(target, *echo, echoes_before)) {
      co_await aside.come_back();
      signals_->client_answered();  // it carried the send out
      went_out(ctx, target, tag);
      co_return true;
    }
    if (proof_after) {
      const bool answered = answers_of(*ctx.wx).passed(*proof_after);
      if (answered) signals_->client_answered();
      if (waited >= kRepeatWait || (answered && (!echo || proof_seen))) {
        proof_after.reset();
      } else if (answered) {
        proof_seen = true;
      }
    }
    if (!proof_after) {
      co_await aside.come_back();
      const std::uint64_t before = echoes.mark();
      auto trying = try_once(attempt, aside);
      SendTry tried = co_await std::move(trying);
      // Only a try left unanswered waits aside; any other is back in its turn.
      if (tried.fate != SendTry::Fate::kUnanswered) co_await aside.come_back();
      std::string why;
      switch (tried.fate) {
        case SendTry::Fate::kSent:
          signals_->client_answered();
          went_out(ctx, target, tag);
          co_return true;
        case SendTry::Fate::kUnsendable:
          emit_bot_log(ctx.app, "error",
                       fmt::format("[{}] {}无法发送：{}", target, describe_send(tag), tried.error.full()));
          gave_up(target, tag);
          co_return false;
        case SendTry::Fate::kRefused:
          signals_->client_answered();  // a refusal is an answer: the client is there
          if (++refusals >= kRefusalsToGiveUp) {
            emit_bot_log(ctx.app, "error",
                         fmt::format("[{}] {}被拒绝 {} 次，不再重发：{}", target, describe_send(tag), refusals,
                                     tried.error.full()));
            gave_up(target, tag);
            co_return false;
          }
          why = tried.error.full();
          break;
        case SendTry::Fate::kUnanswered:
          signals_->send_unanswered();
          if (++unanswered > kUnansweredRepeats) {
            emit_bot_log(ctx.app, "error",
                         fmt::format("[{}] {}无应答 {} 次，不再重发：{}", target, describe_send(tag), unanswered,
                                     tried.error.full()));
            gave_up(target, tag);
            co_return false;
          }
          proof_after = answers_of(*ctx.wx);
          waited = {};
          proof_seen = false;
          echoes_before = before;
          why = tried.error.full();
          aside.step_aside();
          break;
        case SendTry::Fate::kOffline:
          why = kNotConnected;
          break;
      }
      if (begin_stretch(target)) {
        emit_bot_log(ctx.app, "warn", fmt::format("[{}] {}未能发出，稍后重发：{}", target, describe_send(tag), why));
      }
    }
    // A text waiting for its repeat looks again by kRepeatWait at the latest.
    const Sleeper::Duration nap = proof_after ? std::min<Sleeper::Duration>(pause, kRepeatWait - waited) : pause;
    co_await sleeper_->sleep_for(nap);
    if (proof_after) waited += nap;
    pause = longer(pause);
  }
}

boost::asio::awaitable<SendTry> SendRetry::try_once(const Attempt& attempt, StandingAside& aside) {
  if (!aside.turns()) co_return co_await attempt();
  auto patience = std::make_shared<Patience>();
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                        wait_out(sleeper_, aside.turns(), aside.target(), patience), boost::asio::detached);
  // However the try ends (an answer, its time-out, what escapes it), the
  // patience is over, and a step aside it made is the job's to take back.
  struct Ended {
    Patience& patience;
    StandingAside& aside;
    ~Ended() {
      {
        std::lock_guard hold(patience.mu);
        patience.ended = true;
        if (patience.aside != 0) aside.stepped_aside(patience.aside);
      }
      patience.over.notify();
    }
  } ended{*patience, aside};
  co_return co_await attempt();
}

void SendRetry::gave_up(const std::string& target, const SendTag& tag) {
  if (is_lasting(tag.kind)) signals_->given_up(target, tag);
}

}  // namespace zelk
