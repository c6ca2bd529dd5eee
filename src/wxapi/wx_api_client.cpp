/*
 * Turns the chat client program's HTTP interface into JSON results for the bot. send joins the
 * base address and path and runs the GET or POST through HttpClient. It turns a missing answer
 * into an operator message through no_answer and counts answers within 200-299. get_as and deliver
 * check the status on top of that. deliver, behind every POST, also records the send in SendHealth
 * through a ticket and reports its RequestFate. The public operations build bodies and paths, then
 * reshape answers with map_relay_group and map_relay_member.
 */
#include "wxapi/wx_api_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "util/base64.h"
#include "util/bounded_json.h"
#include "util/json_members.h"
#include "util/text.h"
#include "util/utf8_lossy.h"

namespace zelk {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr std::string_view kNoBaseUrl = "Marlo 服务地址未配置";

// Whether each id member `keys` names of a list entry is within kMaxChatIdBytes.
bool ids_in_bound(const json& entry, std::initializer_list<const char*> keys) {
  // One key over the bound is enough for the list readers to skip the whole entry.
  for (const char* key : keys) {
    if (text_member(entry, key).size() > kMaxChatIdBytes) return false;
  }
  return true;
}

// Result<T> cannot take a JSON value or a text implicitly (Error is
// constructible from text too), so successes are spelled out.
Result<json> ok(json value) { return Result<json>(boost::system::in_place_value, std::move(value)); }

// Indent -1 gives compact output. Invalid UTF-8 inside strings is replaced instead of thrown, so a
// bad byte in a message text cannot make the dump fail.
std::string dump_body(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

// The answer value: the body as JSON, else {"raw": text}.
json answer_value(const std::string& bytes) {
  // The lossy conversion comes first, so the text is valid UTF-8 whether it is parsed or kept as
  // "raw".
  std::string text = to_utf8_lossy(bytes);
  auto parsed = parse_bounded_json(text);  // one over the bounds is kept as text, never walked
  // A failed or discarded parse keeps the text. For example, a plain body ok becomes {"raw":
  // "ok"}.
  if (!parsed || parsed->is_discarded()) return json{{"raw", std::move(text)}};
  return std::move(*parsed);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // The deleter closes the file on every return path.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return Error(std::strerror(errno));
  std::string bytes;
  char chunk[64 * 1024];
  while (true) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
    bytes.append(chunk, n);
    // A short read means end of file or an error, and ferror below tells them apart. A file of
    // exactly 64 KiB takes one more read, which returns 0.
    if (n < sizeof chunk) break;
  }
  if (std::ferror(f.get())) return Error(std::strerror(errno));
  return Result<std::string>(boost::system::in_place_value, std::move(bytes));
}

// A request that got no whole answer, as the operator reads it: what was
// being done and why ("Marlo 发送超时（20 秒无应答）", "Marlo 读取群列表失败：
// 连接 127.0.0.1:8777 失败：对方拒绝连接（Connection refused）"), over the
// request that failed ("POST http://127.0.0.1:8777/api/send").
Error no_answer(std::string_view action, const Error& http) {
  std::string message;
  // A time-out gets its own wording straight after the action. Any other failure gets the failure
  // word and the reason in the operator's words.
  if (auto timeout = http_timeout(http)) {
    message = fmt::format("Marlo {}{}", action, *timeout);
  } else {
    message = fmt::format("Marlo {}失败：{}", action, http_failure_reason(http));
  }
  // The request line sits one level down in http's cause chain. Only when that level has a cause
  // of its own is it kept, rebuilt from its to_string() text with http's kind. Otherwise the
  // message stands alone with the same kind.
  const Error* request = http.cause();
  if (request == nullptr || request->cause() == nullptr) return Error(std::move(message), http.kind());
  return Error(std::move(message), Error(request->to_string(), http.kind()));
}

// The context that wraps a failure to read an image file before sending it.
Error context_read_image(const std::filesystem::path& path, Error cause) {
  return std::move(cause).context(fmt::format("读图片 {}", path.string()));
}

// `text` percent-encoded for use as one path segment.
std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // "." and ".." would name a folder step, not a segment.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Only the unreserved set passes through. For example, "a b" becomes "a%20b" and "/" becomes
    // "%2F", so an id cannot add path steps.
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      // The high nibble comes first, then the low one: byte 0xE4 gives "%E4".
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace

std::string image_file_name(const std::filesystem::path& path) {
  const auto name = path.filename();
  // A path ending in a separator, or in a dot step, has no usable last component, so "image.png"
  // is sent instead.
  if (name.empty() || name == "." || name == "..") return "image.png";
  return to_utf8_lossy(name.string());
}

WxApiClient::WxApiClient(HttpOptions options) : http_(options) {}

void WxApiClient::set_base_url(std::string_view url) {
  // Strips every trailing slash, so "x//" is stored as "x" and a path beginning with "/" joins it
  // with exactly one slash.
  std::string_view t = trim(url);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  std::unique_lock hold(base_mu_);
  base_url_.assign(t);
}

std::string WxApiClient::base_url() const {
  std::shared_lock hold(base_mu_);
  return base_url_;
}

bool WxApiClient::is_connected() const {
  std::shared_lock hold(connected_mu_);
  return connected_;
}

void WxApiClient::set_connected(bool connected) {
  std::unique_lock hold(connected_mu_);
  connected_ = connected;
}

asio::awaitable<Result<HttpResponse>> WxApiClient::send(std::string action, std::string path,
                                                         std::optional<std::string> body, bool is_post) const {
  // The base is copied once under its lock, so a concurrent set_base_url cannot change it partway
  // through a request.
  const std::string base = base_url();
  if (base.empty()) co_return Error(std::string(kNoBaseUrl));
  std::string url = base + path;
  Result<HttpResponse> res = Error("");
  if (is_post) {
    res = co_await http_.post(std::move(url), std::move(body));
  } else {
    res = co_await http_.get(std::move(url));
  }
  // Only transport failures become an operator message here. Any status, even 404, comes back as a
  // success for the caller to judge.
  if (!res) co_return no_answer(action, res.error());
  if (res->status >= 200 && res->status <= 299) answered_requests_.fetch_add(1);
  co_return res;
}

asio::awaitable<Result<json>> WxApiClient::get(std::string path) const {
  // The trailing space separates the path from the wording that no_answer appends to the action.
  co_return co_await get_as(fmt::format("请求 {} ", path), path);
}

asio::awaitable<Result<json>> WxApiClient::post(std::string path, json body) const {
  co_return co_await post_as(fmt::format("请求 {} ", path), path, std::move(body));
}

asio::awaitable<Result<json>> WxApiClient::get_as(std::string action, std::string path) const {
  auto res = co_await send(std::move(action), path, std::nullopt, false);
  if (!res) co_return res.error();
  json value = answer_value(res->body);
  // A status outside 200-299 fails as kRefused, naming the path and the status.
  if (res->status < 200 || res->status > 299) {
    co_return Error(fmt::format("Marlo GET {} 失败: {}", path, res->status), ErrorKind::kRefused);
  }
  co_return ok(std::move(value));
}

asio::awaitable<Result<json>> WxApiClient::post_as(std::string action, std::string path, json body) const {
  // The fate is dropped; callers that need it use deliver directly.
  Delivery delivery = co_await deliver(std::move(action), std::move(path), std::move(body));
  co_return std::move(delivery.answer);
}

asio::awaitable<Delivery> WxApiClient::deliver(std::string action, std::string path, json body) const {
  // This is checked before a ticket is taken, so a send never made leaves SendHealth untouched.
  if (base_url().empty()) co_return Delivery{RequestFate::kNotSent, Error(std::string(kNoBaseUrl))};
  std::string text = dump_body(body);
  body = json();  // the text is all the request needs: an image's encoded bytes are not held twice
  // Ends the send's ticket however the request ends: a send cancelled on the
  // way (the program stopping) tells nothing of the client.
  struct Ticket {
    SendHealth& health;
    std::uint64_t id;
    SendHealth::Outcome outcome = SendHealth::Outcome::kAbandoned;
    // The destructor ends the ticket even when the coroutine is destroyed mid-await. SendHealth
    // sees the outcome set last, or kAbandoned if none was set.
    ~Ticket() { health.end(id, std::chrono::steady_clock::now(), outcome); }
  } ticket{health_, health_.begin(std::chrono::steady_clock::now(),
                                  std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count())};
  auto res = co_await send(std::move(action), path, std::move(text), true);
  if (!res) {
    ticket.outcome = SendHealth::Outcome::kUnanswered;
    co_return Delivery{RequestFate::kUnanswered, res.error()};
  }
  json value = answer_value(res->body);
  // Set before the status check: any whole answer is a response from the client. Outside 200-299
  // it stays kRefused, which SendHealth counts as neither answered nor unanswered.
  ticket.outcome = SendHealth::Outcome::kRefused;
  if (res->status < 200 || res->status > 299) {
    // For example, status 500 with body {"error":"busy"} ends the message with "500 busy"; a body
    // without a text "error" gets the fixed wording instead.
    const bool has_reason = value.is_object() && value.contains("error") && value.at("error").is_string();
    const std::string reason = has_reason ? value.at("error").get<std::string>() : std::string("请求失败");
    co_return Delivery{RequestFate::kRefused,
                       Error(fmt::format("Marlo {} 失败: {} {}", path, res->status, reason), ErrorKind::kRefused)};
  }
  // Rises only for a POST answered within 200-299, after the ticket and before the outcome is
  // marked answered.
  answered_sends_.fetch_add(1);
  ticket.outcome = SendHealth::Outcome::kAnswered;
  co_return Delivery{RequestFate::kAnswered, ok(std::move(value))};
}

std::uint64_t WxApiClient::answered_sends() const { return answered_sends_.load(); }

std::uint64_t WxApiClient::answered_requests() const { return answered_requests_.load(); }

SentEchoes& WxApiClient::echoes() const { return echoes_; }

const SendHealth& WxApiClient::send_health() const { return health_; }

asio::awaitable<bool> WxApiClient::answers() const {
  // Calls send directly: any status counts as an answer, the body is not parsed, and the connected
  // flag is not touched.
  auto res = co_await send("查询登录状态", "/api/state", std::nullopt, false);
  co_return static_cast<bool>(res);
}

asio::awaitable<Result<json>> WxApiClient::state() {
  auto answer = co_await get_as("查询登录状态", "/api/state");
  if (!answer) co_return answer.error();
  const bool logged_in = true_member(*answer, "loggedIn");
  const bool connected = true_member(*answer, "connected");
  // The flag follows "connected" alone; "loggedIn" only chooses the failure message.
  set_connected(connected);
  if (!connected) {
    co_return Error(logged_in ? "Marlo 会话已过期或未就绪，请重新扫码登录" : "Marlo 尚未登录，请扫码登录");
  }
  co_return ok(
      json{{"user_id", text_member(*answer, "uid")}, {"nickname", one_line_name(text_member(*answer, "nick"))}});
}

asio::awaitable<Result<json>> WxApiClient::send_text(std::string target, std::string text) const {
  Delivery delivery = co_await deliver_text(std::move(target), std::move(text));
  co_return std::move(delivery.answer);
}

asio::awaitable<Delivery> WxApiClient::deliver_text(std::string target, std::string text) const {
  auto [scope, id] = split_target(target);
  json body = {{"scope", scope}, {"target", id}, {"text", text}};
  co_return co_await deliver("发送", "/api/send", std::move(body));
}

asio::awaitable<Result<json>> WxApiClient::send_at_text(std::string target, std::string at_uid,
                                                         std::string text) const {
  auto [scope, id] = split_target(target);
  json at = json::array();
  // A blank uid leaves atUids as an empty array rather than omitting the member.
  if (auto uid = trim(at_uid); !uid.empty()) at.push_back(uid);
  json body = {{"atUids", std::move(at)}, {"scope", scope}, {"target", id}, {"text", text}};
  // Goes through post_as and so through deliver: it is tracked in SendHealth like any other send,
  // though its fate is dropped.
  co_return co_await post_as("发送", "/api/send", std::move(body));
}

asio::awaitable<Result<json>> WxApiClient::send_image(std::string target, std::filesystem::path path) const {
  auto bytes = read_file(path);
  // A read failure returns before any request, so no ticket is taken and nothing is counted.
  if (!bytes) co_return context_read_image(path, bytes.error());
  auto sending = send_image_bytes(std::move(target), std::move(path), std::move(*bytes));
  co_return co_await std::move(sending);
}

asio::awaitable<Result<json>> WxApiClient::send_image_bytes(std::string target, std::filesystem::path path,
                                                             std::string bytes) const {
  auto delivering = deliver_image_bytes(std::move(target), std::move(path), std::move(bytes));
  Delivery delivery = co_await std::move(delivering);
  co_return std::move(delivery.answer);
}

asio::awaitable<Delivery> WxApiClient::deliver_image_bytes(std::string target, std::filesystem::path path,
                                                           std::string bytes) const {
  auto [scope, id] = split_target(target);
  json body = json::object();
  // The bytes are encoded first, then released by swapping with an empty string, which also frees
  // the capacity.
  body["base64"] = base64_encode(bytes);
  std::string().swap(bytes);  // the encoded copy is all the request needs
  body["filename"] = image_file_name(path);
  body["scope"] = std::move(scope);
  body["target"] = std::move(id);
  co_return co_await deliver("发图", "/api/send-image", std::move(body));
}

asio::awaitable<Result<json>> WxApiClient::groups() const {
  auto answer = co_await get_as("读取群列表", "/api/groups");
  if (!answer) co_return answer.error();
  json list = json::array();
  std::size_t left_out = 0;
  // An answer of any other shape gives an empty list, not a failure.
  if (answer->is_object() && answer->contains("groups") && (*answer)["groups"].is_array()) {
    for (const auto& g : (*answer)["groups"]) {
      // Over-long ids are skipped before the cap is checked, so they neither take a slot nor count
      // in left_out.
      if (!ids_in_bound(g, {"groupId"})) continue;
      // For example, 2005 valid entries give 2000 listed and left_out 5.
      if (list.size() == kMaxGroups) {
        ++left_out;
      } else {
        list.push_back(map_relay_group(g));
      }
    }
  }
  json data = {{"group_list", std::move(list)}};
  if (left_out > 0) data["left_out"] = left_out;
  co_return ok(json{{"code", 200}, {"data", std::move(data)}});
}

asio::awaitable<Result<json>> WxApiClient::group_members(std::string room_id) const {
  const std::string id = split_target(room_id).second;
  // Only the id part of room_id is used: "R:a/b" requests "/api/groups/a%2Fb/members".
  auto answer = co_await get_as("读取群成员", fmt::format("/api/groups/{}/members", encode_path_segment(id)));
  if (!answer) co_return answer.error();
  json list = json::array();
  if (answer->is_object() && answer->contains("members") && (*answer)["members"].is_array()) {
    for (const auto& m : (*answer)["members"]) {
      // Both the member's uid and the inviter's uid must be within the bound.
      if (ids_in_bound(m, {"uid", "inviterUid"})) list.push_back(map_relay_member(m));
    }
  }
  co_return ok(json{{"code", 200}, {"data", {{"member_list", std::move(list)}}}});
}

std::pair<std::string, std::string> split_target(std::string_view target) {
  const std::string_view t = trim(target);
  // The prefix is checked after trimming, and the id is trimmed again: " R: 42 " gives ("group",
  // "42"), while "r:42" falls through to ("friend", "r:42").
  if (t.starts_with("R:")) return {"group", trimmed(t.substr(2))};
  if (t.starts_with("S:")) return {"friend", trimmed(t.substr(2))};
  return {"friend", std::string(t)};
}

json map_relay_group(const json& entry) {
  // The stored id carries the "R:" prefix that split_target reads back as a group.
  return json{{"conversation_id", "R:" + text_member(entry, "groupId")},
              {"room_name", one_line_name(text_member(entry, "name"))},
              {"avatar", text_member(entry, "pic")}};
}

json map_relay_member(const json& entry) {
  std::string nickname = text_member(entry, "groupNick");
  // An empty groupNick falls back to the account-wide nick.
  if (nickname.empty()) nickname = text_member(entry, "nick");
  return json{{"user_id", text_member(entry, "uid")},
              {"nickname", one_line_name(nickname)},
              {"avatar", text_member(entry, "icon")},
              {"agent_id", text_member(entry, "inviterUid")},
              {"agent_name", one_line_name(text_member(entry, "inviterNick"))}};
}

}  // namespace zelk
