#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "http/http_client.h"
#include "util/error.h"
#include "wxapi/send_health.h"
#include "wxapi/sent_echoes.h"

namespace zelk {

// How far one request got: answered within 200-299; answered outside them
// (the client program refused it: not carried out); no whole answer (no
// connection, a broken answer, the time-out: it may or may not have been
// carried out); or never sent (no base address, an unreadable file).
enum class RequestFate { kAnswered, kRefused, kUnanswered, kNotSent };

// A send's result together with how far it got, for callers that decide
// what to do next by that (try again, and when).
struct Delivery {
  RequestFate fate = RequestFate::kAnswered;
  Result<nlohmann::json> answer;
};

// The request-and-answer side of the chat client program's HTTP interface,
// one shared instance for the life of the process.
//
// Every request yields the answer body parsed as JSON, or {"raw": body} when
// the body is not JSON. Failures (message alone with to_string()):
//   "Marlo 服务地址未配置"             no base address yet; nothing is sent
//   "Marlo {action}超时（20 秒无应答）"  no whole answer within the time-out
//   "Marlo {action}失败：{why}"         no whole answer otherwise (no
//                                      connection, a broken answer, ...),
//                                      why in the operator's words
//                                      (HttpClient); both over the request
//                                      ("POST http://127.0.0.1:8777/api/send")
//   "Marlo GET {path} 失败: {status}"  GET answered outside 200-299
//   "Marlo {path} 失败: {status} {e}"  POST answered outside 200-299; e is the
//                                      answer's "error" text or "请求失败"
// Of kind kTimedOut for the time-out, kRefused for an answer outside
// 200-299 (the client program took the request and would not do it), else
// kOther.
// No operation retries. Any number of tasks may use it at once: the base
// address and the connected flag each sit behind their own reader-writer
// lock, held only to copy or replace the value, never across a request.
class WxApiClient {
 public:
  static constexpr std::chrono::seconds kTimeout{20};

  explicit WxApiClient(HttpOptions options = {kTimeout});
  WxApiClient(const WxApiClient&) = delete;
  WxApiClient& operator=(const WxApiClient&) = delete;

  // Stores `url` trimmed, without any trailing "/".
  void set_base_url(std::string_view url);
  std::string base_url() const;

  // The client program has confirmed a logged-in account; gates the guarded
  // sends of the callers (no operation here tests it).
  bool is_connected() const;
  void set_connected(bool connected);

  // `path` begins with "/" and is appended to the base address as it is;
  // the action of their failures is "请求 {path} ".
  // Like every coroutine here, these take their arguments by value: the
  // returned awaitable may be awaited after the caller's temporaries are gone.
  boost::asio::awaitable<Result<nlohmann::json>> get(std::string path) const;
  boost::asio::awaitable<Result<nlohmann::json>> post(std::string path, nlohmann::json body) const;

  // The login state: {"user_id", "nickname"} (untrimmed) when the program
  // reports "connected" true, which also sets the connected flag. Otherwise
  // clears the flag and fails with "Marlo 会话已过期或未就绪，请重新扫码登录"
  // (logged in but not connected) or "Marlo 尚未登录，请扫码登录". A failed
  // request leaves the flag alone.
  boost::asio::awaitable<Result<nlohmann::json>> state();

  // Whether the client program answers at all: one GET /api/state whose
  // answer (any status) is not looked at, so the connected flag stays as it
  // is. False when no whole answer came within the time-out.
  boost::asio::awaitable<bool> answers() const;

  // How many sends (of any kind, to anyone) the client program has answered
  // within 200-299 so far: an answered send is the only sign that sends go
  // through, since a client whose sends hang still answers its state.
  std::uint64_t answered_sends() const;

  // How many requests of any kind (sends, its state, its lists) the client
  // program has answered within 200-299 so far: that it answers at all,
  // which is weaker than an answered send.
  std::uint64_t answered_requests() const;

  // The bot's own messages the client program showed on its event stream
  // (the listener feeds them): the proof that a send it did not answer went
  // out all the same.
  SentEchoes& echoes() const;

  // Whether the client program answers the sends made through this client
  // (every POST of deliver), as they went.
  const SendHealth& send_health() const;

  // Sends to a conversation id ("R:" group, "S:" user, else a user id).
  boost::asio::awaitable<Result<nlohmann::json>> send_text(std::string target, std::string text) const;
  // The same, telling how far it got.
  boost::asio::awaitable<Delivery> deliver_text(std::string target, std::string text) const;
  // The same, mentioning `at_uid` (trimmed; nobody when blank).
  boost::asio::awaitable<Result<nlohmann::json>> send_at_text(std::string target, std::string at_uid,
                                                               std::string text) const;
  // Sends the image file at `path`, read whole. A file that cannot be read
  // fails with "读图片 {path}" over the cause, and nothing is sent.
  boost::asio::awaitable<Result<nlohmann::json>> send_image(std::string target, std::filesystem::path path) const;
  // Sends `bytes` as the image of the file at `path`, which is not read: the
  // client program is told its file name, as send_image tells it, in the very
  // request send_image makes of the same bytes. `bytes` are let go once
  // encoded, before the request is awaited.
  boost::asio::awaitable<Result<nlohmann::json>> send_image_bytes(std::string target, std::filesystem::path path,
                                                                  std::string bytes) const;
  // The same, telling how far it got.
  boost::asio::awaitable<Delivery> deliver_image_bytes(std::string target, std::filesystem::path path,
                                                       std::string bytes) const;

  // {"code": 200, "data": {"group_list": [map_relay_group(...)...]}}, the
  // first kMaxGroups entries; with "left_out": the number of entries after
  // them, when there are any.
  boost::asio::awaitable<Result<nlohmann::json>> groups() const;
  // {"code": 200, "data": {"member_list": [map_relay_member(...)...]}} of the
  // group that `room_id` names; the id is percent-encoded into the path.
  boost::asio::awaitable<Result<nlohmann::json>> group_members(std::string room_id) const;

 private:
  // `action` names the request in failures: "发送", "发图", "读取群列表".
  boost::asio::awaitable<Result<HttpResponse>> send(std::string action, std::string path,
                                                    std::optional<std::string> body, bool is_post) const;
  boost::asio::awaitable<Result<nlohmann::json>> get_as(std::string action, std::string path) const;
  boost::asio::awaitable<Result<nlohmann::json>> post_as(std::string action, std::string path,
                                                         nlohmann::json body) const;
  boost::asio::awaitable<Delivery> deliver(std::string action, std::string path, nlohmann::json body) const;

  const HttpClient http_;
  mutable SendHealth health_;  // thread-safe on its own
  mutable std::shared_mutex base_mu_;
  std::string base_url_;  // guarded by base_mu_
  mutable std::shared_mutex connected_mu_;
  bool connected_ = false;  // guarded by connected_mu_
  mutable std::atomic<std::uint64_t> answered_sends_{0};
  mutable std::atomic<std::uint64_t> answered_requests_{0};
  mutable SentEchoes echoes_;  // thread-safe on its own
};

// A conversation id as the client program addresses it: ("group", id) for
// "R:id", ("friend", id) for "S:id" or anything else. Trimmed before and
// after the prefix, which is case-sensitive.
std::pair<std::string, std::string> split_target(std::string_view target);

// The file name an image send gives the client program for the file at
// `path`: its last component, or "image.png" when it has none.
std::string image_file_name(const std::filesystem::path& path);

// The longest id the program takes from the chat client program (a member's,
// a group's, a mentioned member's), in bytes. Its ids are a few dozen bytes
// long; a longer one is forged, and would be stored and shown wherever the
// id goes. Entries of the group and member lists with a longer id are left
// out of them.
inline constexpr std::size_t kMaxChatIdBytes = 128;

// The most groups taken from the client program's group list: an account is
// in a few hundred groups at most, and each one taken is a stored room and a
// page record. The entries after these are left out and counted.
inline constexpr std::size_t kMaxGroups = 2000;

// The client program's group entry as stored: {"conversation_id": "R:" +
// groupId, "room_name": name as one_line_name shows it, "avatar": pic}; a
// missing or non-text value counts as "".
nlohmann::json map_relay_group(const nlohmann::json& entry);
// Its member entry: {"user_id", "nickname" (groupNick when not empty, else
// nick), "avatar", "agent_id", "agent_name"}.
nlohmann::json map_relay_member(const nlohmann::json& entry);

}  // namespace zelk
