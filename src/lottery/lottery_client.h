#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "db/settings.h"  // kDefaultLotteryUrl, the built-in source
#include "util/error.h"

namespace zelk {

class HttpClient;

// What the current lottery source is. A plain value: every reader gets its own
// copy, so several fields read from one copy always belong together.
struct LotterySource {
  std::string base;  // scheme, host and port of the source URL; never empty
  std::string name;  // display name of the lottery
  std::int64_t frequency_sec = 0;       // seconds between two draws
  std::int64_t lock_extra_secs = 0;     // added to a room's lock lead
  std::int64_t reminder_lead_secs = 30;  // widens the fast-poll window
  // The request form: 5 = get28HistoryList, 28 = the token-protected
  // GetHistoryList, anything else = queryHistoryList.
  std::uint32_t category = 0;
  std::uint32_t code = 0;  // the lottery code (also the `lot_code` of stored draws)

  friend bool operator==(const LotterySource&, const LotterySource&) = default;
};

// The current draw state: the newest draw and the expected next one. Every
// text "" and every number 0 until the lottery loop has read a draw.
struct LotteryState {
  std::string lot_name;
  std::string server_time;  // local "%Y-%m-%d %H:%M:%S" when the state was built
  std::int64_t pre_draw_issue = 0;
  std::string pre_draw_code;  // as the source wrote it
  std::string pre_draw_time;  // as the source wrote it
  std::int64_t first_num = 0;
  std::int64_t sum_num = 0;
  std::int64_t draw_issue = 0;  // pre_draw_issue + 1
  // local "%Y-%m-%d %H:%M:%S", or "" when unknown or not vouched for by the
  // site's clock: then no round takes bets on draw_issue
  std::string draw_time;
  std::int64_t server_time_offset_ms = 0;  // the site's clock less ours, both read in our zone
  std::int64_t frequency_sec = 0;
  // When it was built (at server_time) on the loop's monotonic clock: the
  // draw times count down from there, whatever the wall clock does
  // meanwhile. None for a state built without one (the wall clock counts).
  std::optional<std::chrono::steady_clock::time_point> built_at{};

  friend bool operator==(const LotteryState&, const LotteryState&) = default;
};

// The eleven fields as one JSON object, keys in declaration order (the answer
// of the page's lottery-state command).
nlohmann::ordered_json lottery_state_json(const LotteryState& state);

// When the newest draw of `state` (pre_draw_time, on the site's wall clock)
// came out, on our monotonic clock: the site's clock as it stood against ours
// when the state was built (server_time_offset_ms) taken off. What a bet's
// arrival is judged against once the draw is known. None for a state without
// its monotonic stamp or whose times do not read.
std::optional<std::chrono::steady_clock::time_point> drawn_at(const LotteryState& state);
// The same of another draw of the state's site, written `draw_time` on its
// clock (an earlier issue a catch-up settles).
std::optional<std::chrono::steady_clock::time_point> drawn_at(const LotteryState& state, std::string_view draw_time);

struct LotteryClientOptions {
  // The whole of one request, from connecting until the answer has been read.
  std::chrono::milliseconds timeout = std::chrono::seconds(15);
  // PEM certificates trusted beside the system store (tests that serve HTTPS
  // with a certificate of their own); none in the program.
  std::optional<std::string> extra_ca_pem{};
};

// The one client of the lottery-result site for the whole process, shared by
// reference count. It owns the HTTP client of every lottery request and four
// values others read and replace: the draw state, the source, the time of the
// last spec check and the operator's access token.
//
// Thread-safe: each value has its own reader-writer lock, held only to copy
// or replace that value (never across I/O or another lock). Every read hands
// out a copy; two reads are two independent snapshots.
class LotteryClient {
 public:
  // Builds the HTTP client, the initial state, the built-in default source,
  // spec_tried_at 0 and no token. Fails with "build lottery http client" and
  // the cause; start-up treats that as fatal.
  [[nodiscard]] static Result<std::shared_ptr<LotteryClient>> create(LotteryClientOptions options = {});

  ~LotteryClient();
  LotteryClient(const LotteryClient&) = delete;
  LotteryClient& operator=(const LotteryClient&) = delete;

  // A blank url changes nothing; any other replaces the source with
  // parse_lottery_url(url) and resets spec_tried_at to 0 so that the next loop
  // turn checks the new source's spec at once. The state stays.
  void set_url(std::string_view url);
  // Stores the token normalised (normalize_lottery_token); an empty result
  // clears it.
  void set_token(std::string_view token);

  LotterySource source() const;
  // The state of the current lottery: the one last published for it, or the
  // initial state (every text "", every number 0) before that. As soon as the
  // source names another lottery (an operator's switch, a spec answer with
  // another code) a state published for the one left behind is no longer
  // answered, until the loop publishes one of the new lottery: no issue of
  // the old numbering can take a bet or be counted down meanwhile.
  LotteryState state() const;
  // The stored token. A secret: never log it or put it in an error text.
  std::string token() const;

  // Publishes `state`, built from the draws of the lottery `lot_code`.
  void set_state(LotteryState state, std::uint32_t lot_code);
  // The same for the lottery of the current source.
  void set_state(LotteryState state);
  // Replaces category, code and frequency in one write; the name, cleaned as
  // one_line_name cleans a group's name, only when that leaves some text.
  // base and the lead values stay.
  void apply_spec(std::uint32_t category, std::uint32_t code, std::int64_t frequency_sec, std::string_view name);

  // Unix seconds of the last spec check; 0 = never.
  std::int64_t spec_tried_at() const;
  void set_spec_tried_at(std::int64_t unix_secs);

  // The client of all lottery requests (HTTP and HTTPS, the time-out of the
  // options). Lives as long as this object.
  const HttpClient& http() const { return *http_; }

 private:
  explicit LotteryClient(std::unique_ptr<HttpClient> http);

  const std::unique_ptr<HttpClient> http_;  // never replaced

  mutable std::shared_mutex state_mutex_;
  LotteryState state_;            // guarded by state_mutex_
  std::uint32_t state_code_ = 0;  // the lottery state_ belongs to; guarded by state_mutex_
  mutable std::shared_mutex source_mutex_;
  LotterySource source_;  // guarded by source_mutex_
  mutable std::shared_mutex spec_mutex_;
  std::int64_t spec_tried_at_ = 0;  // guarded by spec_mutex_
  mutable std::shared_mutex token_mutex_;
  std::string token_;  // guarded by token_mutex_
};

// The operator's result-page URL as a source; never fails (an unreadable path
// gives category 2, code 1060 with the URL's own base).
LotterySource parse_lottery_url(std::string_view url);
// Scheme, host and port of a URL: the text before the first "/" after "://";
// the whole text when it has no "://" or no "/" after it.
std::string url_origin(std::string_view url);
// The address shown to the operator after a URL change: "{origin}/api/ssc".
std::string api_base_url(std::string_view url);
// The origin header of the token-protected history form.
std::string request_origin(std::string_view base);
// The token without its line breaks (CR, LF, and NUL, wherever they stand),
// its outer blanks and one leading "Bearer "/"bearer ".
std::string normalize_lottery_token(std::string_view token);

// The payload of the stored token read as a JSON Web Token (the signature is
// not verified): its "name" and "exp" (unix seconds; 0 when missing). None
// when the token has no payload that decodes to JSON.
std::optional<std::pair<std::string, std::int64_t>> jwt_payload(const LotteryClient& client);

}  // namespace zelk
