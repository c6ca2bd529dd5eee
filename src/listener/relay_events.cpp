#include "listener/relay_events.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "listener/event_stream.h"
#include "state/app_state.h"
#include "util/bounded_json.h"
#include "util/json_members.h"
#include "util/text.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

using nlohmann::json;

namespace {

// The plausible send times, as unix seconds (a value below 1e11) or
// milliseconds: from the year 2000 to the year 2100. Anything else is a
// client's or a sender's mistake and would only mislead the chat clock's
// skew, so it counts as unknown (0).
constexpr std::int64_t kEarliestSendSecs = 946'684'800;     // 2000-01-01
constexpr std::int64_t kLatestSendSecs = 4'102'444'800;     // 2100-01-01
constexpr std::int64_t kSecondsBelow = 100'000'000'000;     // as IncomingText::send_time reads it

std::int64_t plausible_send_time(std::int64_t v) {
  const std::int64_t secs = v < kSecondsBelow ? v : v / 1000;
  return secs >= kEarliestSendSecs && secs < kLatestSendSecs ? v : 0;
}

std::int64_t send_time_of(const json& message) {
  auto it = message.find("sendTime");
  if (it == message.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? plausible_send_time(static_cast<std::int64_t>(v))
               : 0;
  }
  if (it->is_number_integer()) return plausible_send_time(it->get<std::int64_t>());
  return 0;
}

constexpr const char* kNotJson = "消息数据不是有效的 JSON";

void emit_status(const HandlerCtx& ctx, const BotStatus& status) { ctx.app.emit("bot:state", status.to_json()); }

// An event whose data is over the JSON bounds is not looked into, and said so
// once, as an event over the size limit is.
void skip_refused(const HandlerCtx& ctx, const Error& refusal) {
  emit_log(ctx.app, "error", "Marlo 事件已跳过：" + refusal.full());
}

// Every id of a message within kMaxChatIdBytes; else which one is not.
Result<void> check_ids(const IncomingText& text) {
  const auto over = [](std::string_view what) {
    return Error(fmt::format("{} 超过 {} 字节", what, kMaxChatIdBytes), ErrorKind::kBadInput);
  };
  if (text.conversation_id.size() > kMaxChatIdBytes + 2) return over("会话 id");  // with its "R:" or "S:"
  if (text.sender.size() > kMaxChatIdBytes) return over("发送者 id");
  for (const std::string& id : text.at_list) {
    if (id.size() > kMaxChatIdBytes) return over("@成员 id");
  }
  return {};
}

// A group message of the bot's own (outgoing, or sent by the logged-in
// account) is the client's echo of one of our sends: it is remembered for
// the send retry (SentEchoes), a text by its text and an image by the file
// name its content names ("fileName"). It goes no further than before: an
// outgoing one is dropped below, any other at the intake's gate for the
// bot's own messages.
void take_own_echo(const HandlerCtx& ctx, const json& message) {
  if (!message.is_object() || text_member(message, "scope") != "group") return;
  const auto out = message.find("outgoing");
  const bool outgoing = out != message.end() && out->is_boolean() && out->get<bool>();
  if (!outgoing) {
    const std::string own = ctx.state->snapshot().logged_in_wxid;
    if (own.empty() || text_member(message, "sendUid") != own) return;
  }
  const std::string group = text_member(message, "groupId");
  if (group.empty() || group.size() > kMaxChatIdBytes) return;
  const auto content = message.find("content");
  if (content == message.end() || !content->is_object()) return;
  const std::string kind = text_member(*content, "kind");
  if (kind == "text") {
    ctx.wx->echoes().saw("R:" + group, SentEchoes::text_key(text_member(*content, "text")));
  } else if (const std::string name = text_member(*content, "fileName"); kind == "image" && !name.empty()) {
    ctx.wx->echoes().saw("R:" + group, SentEchoes::image_key(name));
  }
}

// The JSON strings of `values`, in order; other values skipped.
std::vector<std::string> collect_text_values(const json& values) {
  std::vector<std::string> out;
  if (!values.is_array()) return out;
  for (const auto& v : values) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

std::optional<IncomingText> incoming_text_from_message(const json& message) {
  if (!message.is_object()) return std::nullopt;
  if (auto out = message.find("outgoing"); out != message.end() && out->is_boolean() && out->get<bool>()) {
    return std::nullopt;
  }
  auto content = message.find("content");
  if (content == message.end() || !content->is_object()) return std::nullopt;
  auto kind = content->find("kind");
  if (kind == content->end() || !kind->is_string() || kind->get<std::string>() != "text") return std::nullopt;

  const std::string msg_id = text_member(message, "msgId");
  const bool group = text_member(message, "scope") == "group";
  IncomingText text;
  text.conversation_id = group ? "R:" + text_member(message, "groupId") : "S:" + text_member(message, "sendUid");
  text.sender = text_member(message, "sendUid");
  text.sender_name = one_line_name(text_member(message, "sendNick"));
  text.content = text_member(*content, "text");
  if (auto at = message.find("atUids"); at != message.end()) text.at_list = collect_text_values(*at);
  text.server_id = msg_id;
  text.local_id = msg_id;
  text.send_time = send_time_of(message);
  return text;
}

void on_relay_logged_in(const HandlerCtx& ctx, const json& info) {
  ctx.wx->set_connected(true);
  std::string user_id, nickname, avatar;
  if (info.is_object()) {
    user_id = trimmed_text_member(info, "user_id");
    nickname = trimmed(one_line_name(trimmed_text_member(info, "nickname")));
    if (nickname.empty()) nickname = trimmed(one_line_name(trimmed_text_member(info, "username")));
    avatar = trimmed_text_member(info, "avatar");
  }
  emit_status(ctx, ctx.state->set_logged_in(user_id, nickname, avatar));
}

void on_relay_disconnected(const HandlerCtx& ctx) {
  ctx.wx->set_connected(false);
  emit_status(ctx, ctx.state->set_disconnected());
}

namespace {

// Asks the client program for its login state and records a login; a failure
// changes nothing and is not reported.
boost::asio::awaitable<void> relay_state_refresh_task(HandlerCtx ctx) {
  auto info = co_await ctx.wx->state();
  if (info) on_relay_logged_in(ctx, *info);
}

}  // namespace

void handle_relay_event(const HandlerCtx& ctx, std::string_view block) {
  const EventBlock event = parse_event_block(block);
  if (!event.name) return;
  const std::string& name = *event.name;
  if (name == "login") {
    auto data = parse_bounded_json(event.data);
    if (!data) return skip_refused(ctx, data.error());
    if (!data->is_discarded()) ctx.app.emit("kesp:login", *data);
  } else if (name == "ready") {
    ctx.app.spawn("relay_state_refresh", [ctx]() -> boost::asio::awaitable<void> {
      co_await relay_state_refresh_task(ctx);
    });
  } else if (name == "message") {
    auto message = parse_bounded_json(event.data);
    if (!message) return skip_refused(ctx, message.error());
    // Not JSON, or JSON the parser refuses (a number past a double's range,
    // such as a send time of 1e309): a message lost, which the operator
    // must hear of.
    if (message->is_discarded()) return skip_refused(ctx, Error(kNotJson, ErrorKind::kBadInput));
    take_own_echo(ctx, *message);
    auto text = incoming_text_from_message(*message);
    if (!text) return;
    if (auto ids = check_ids(*text); !ids) return skip_refused(ctx, ids.error());
    push_event(ctx.queue, chat_message_from_text(*text));
  } else if (name == "ws-close" || name == "client-error") {
    on_relay_disconnected(ctx);
    emit_log(ctx.app, "warn", "Marlo 已断开/退出登录，请重新扫码");
  }
}

}  // namespace zelk
