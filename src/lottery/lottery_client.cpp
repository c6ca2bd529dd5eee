#include "lottery/lottery_client.h"

#include <charconv>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "game/round_rules.h"
#include "http/http_client.h"
#include "lottery/draw_timing.h"
#include "lottery/json_fields.h"
#include "util/base64.h"
#include "util/bounded_json.h"
#include "util/saturating.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {
namespace {

constexpr std::string_view kLotteryPathMarker = "/lottery/";
constexpr std::uint32_t kFallbackCategory = 2;
constexpr std::uint32_t kFallbackCode = 1060;
constexpr std::int64_t kReminderLeadSecs = 30;
// Redirects a lottery request follows before it gives up.
constexpr std::size_t kMaxLotteryRedirects = 10;
// Where the token-protected history form says it comes from when a source has
// no base of its own (a source always has one; this is only a guard).
constexpr std::string_view kDefaultRequestOrigin = "https://lottery.example.com";

// The text trimmed and without any trailing "/".
std::string_view without_trailing_slashes(std::string_view text) {
  text = trim(text);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// A whole piece as an unsigned 32-bit decimal, one leading "+" allowed.
std::optional<std::uint32_t> read_u32(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty() || piece.front() < '0' || piece.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Category and code of ".../lottery/{category}/{code...}", or none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_lottery_path(std::string_view text) {
  const auto at = text.find(kLotteryPathMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + kLotteryPathMarker.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto category = read_u32(rest.substr(0, slash));
  if (!category) return std::nullopt;
  std::string_view piece = rest.substr(slash + 1);
  piece = piece.substr(0, piece.find('/'));
  std::size_t digits = 0;
  while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
  const auto code = read_u32(piece.substr(0, digits));
  if (digits == 0 || !code) return std::nullopt;
  return std::pair{*category, *code};
}

struct LotteryKind {
  std::string name;
  std::int64_t frequency_sec;
};

// The first matching row wins: a category-28 source is always the one kind,
// and a known code beats the category-5 row.
LotteryKind lottery_kind(std::uint32_t category, std::uint32_t code) {
  if (category == kTokenCategory) return {"紫瞳开奖", kTokenDrawIntervalSecs};
  if (const LotteryFacts* known = find_lottery(code)) return {std::string(known->name), known->draw_interval_secs};
  if (category == kHashCategory) return {fmt::format("哈希28({})", code), kHashDrawIntervalSecs};
  return {fmt::format("彩种{}", code), kUsualDrawIntervalSecs};
}

}  // namespace

nlohmann::ordered_json lottery_state_json(const LotteryState& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["lot_name"] = s.lot_name;
  out["server_time"] = s.server_time;
  out["pre_draw_issue"] = s.pre_draw_issue;
  out["pre_draw_code"] = s.pre_draw_code;
  out["pre_draw_time"] = s.pre_draw_time;
  out["first_num"] = s.first_num;
  out["sum_num"] = s.sum_num;
  out["draw_issue"] = s.draw_issue;
  out["draw_time"] = s.draw_time;
  out["server_time_offset_ms"] = s.server_time_offset_ms;
  out["frequency_sec"] = s.frequency_sec;
  return out;
}

std::optional<std::chrono::steady_clock::time_point> drawn_at(const LotteryState& state) {
  return drawn_at(state, state.pre_draw_time);
}

std::optional<std::chrono::steady_clock::time_point> drawn_at(const LotteryState& state, std::string_view draw_time) {
  if (!state.built_at) return std::nullopt;
  // Both as wall clocks: the site's when it drew, ours when the state was
  // built, which the site's clock then ran ahead of by the offset.
  const auto drawn = civil_secs(draw_time);
  const auto built = civil_secs(state.server_time);
  if (!drawn || !built) return std::nullopt;
  const std::int64_t since_ms = saturating_sub(*built, *drawn) * 1000 + state.server_time_offset_ms;
  return *state.built_at - std::chrono::milliseconds(since_ms);
}

std::string url_origin(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto slash = url.find('/', scheme_end + 3);
  return std::string(url.substr(0, slash));
}

LotterySource parse_lottery_url(std::string_view url) {
  std::string_view text = without_trailing_slashes(url);
  if (text.empty()) text = kDefaultLotteryUrl;
  LotterySource source;
  source.base = url_origin(text);
  const auto ids = read_lottery_path(text);
  source.category = ids ? ids->first : kFallbackCategory;
  source.code = ids ? ids->second : kFallbackCode;
  auto kind = lottery_kind(source.category, source.code);
  source.name = std::move(kind.name);
  source.frequency_sec = kind.frequency_sec;
  source.lock_extra_secs = 0;
  source.reminder_lead_secs = kReminderLeadSecs;
  return source;
}

std::string api_base_url(std::string_view url) {
  std::string_view text = without_trailing_slashes(url);
  if (text.empty()) text = kDefaultLotteryUrl;
  return url_origin(text) + "/api/ssc";
}

std::string request_origin(std::string_view base) {
  const std::string_view text = without_trailing_slashes(base);
  return std::string(text.empty() ? kDefaultRequestOrigin : text);
}

std::string normalize_lottery_token(std::string_view token) {
  // A token copied from a page that wrapped it comes with line breaks, and
  // no header value may hold one (nor a NUL): they are dropped wherever they
  // stand, so the pasted token still works.
  std::string joined;
  joined.reserve(token.size());
  for (const char c : token) {
    if (c != '\r' && c != '\n' && c != '\0') joined.push_back(c);
  }
  std::string_view t = trim(joined);
  if (t.size() >= 7 && (t.starts_with("Bearer ") || t.starts_with("bearer "))) t = trim(t.substr(7));
  return std::string(t);
}

Result<std::shared_ptr<LotteryClient>> LotteryClient::create(LotteryClientOptions options) {
  const HttpOptions http{.timeout = options.timeout, .max_redirects = kMaxLotteryRedirects};
  TlsOptions tls;
  tls.extra_ca_pem = std::move(options.extra_ca_pem);
  auto client = HttpClient::with_tls(http, std::move(tls));
  if (!client) return client.error().context("build lottery http client");
  return std::shared_ptr<LotteryClient>(new LotteryClient(std::make_unique<HttpClient>(std::move(*client))));
}

LotteryClient::LotteryClient(std::unique_ptr<HttpClient> http)
    : http_(std::move(http)), source_(parse_lottery_url(kDefaultLotteryUrl)) {}

LotteryClient::~LotteryClient() = default;

void LotteryClient::set_url(std::string_view url) {
  if (is_blank(url)) return;
  auto source = parse_lottery_url(url);
  {
    std::unique_lock lock(source_mutex_);
    source_ = std::move(source);
  }
  set_spec_tried_at(0);
}

void LotteryClient::set_token(std::string_view token) {
  auto normalised = normalize_lottery_token(token);
  std::unique_lock lock(token_mutex_);
  token_ = std::move(normalised);
}

LotterySource LotteryClient::source() const {
  std::shared_lock lock(source_mutex_);
  return source_;
}

LotteryState LotteryClient::state() const {
  LotteryState state;
  std::uint32_t code = 0;
  {
    std::shared_lock lock(state_mutex_);
    state = state_;
    code = state_code_;
  }
  // One lock after the other, never both: a switch that lands in between
  // counts as coming just after this read.
  if (code != source().code) return LotteryState{};
  return state;
}

std::string LotteryClient::token() const {
  std::shared_lock lock(token_mutex_);
  return token_;
}

void LotteryClient::set_state(LotteryState state, std::uint32_t lot_code) {
  std::unique_lock lock(state_mutex_);
  state_ = std::move(state);
  state_code_ = lot_code;
}

void LotteryClient::set_state(LotteryState state) { set_state(std::move(state), source().code); }

void LotteryClient::apply_spec(std::uint32_t category, std::uint32_t code, std::int64_t frequency_sec,
                               std::string_view name) {
  std::unique_lock lock(source_mutex_);
  source_.category = category;
  source_.code = code;
  source_.frequency_sec = frequency_sec;
  // The site's name reaches the page and the players' texts: a line break,
  // a bidirectional control or ten thousand characters are cleaned as a
  // group's name is.
  std::string shown = one_line_name(name);
  if (!is_blank(shown)) source_.name = std::move(shown);
}

std::int64_t LotteryClient::spec_tried_at() const {
  std::shared_lock lock(spec_mutex_);
  return spec_tried_at_;
}

void LotteryClient::set_spec_tried_at(std::int64_t unix_secs) {
  std::unique_lock lock(spec_mutex_);
  spec_tried_at_ = unix_secs;
}

std::optional<std::pair<std::string, std::int64_t>> jwt_payload(const LotteryClient& client) {
  const std::string token = client.token();
  const auto dot = token.find('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string payload = token.substr(dot + 1);
  payload = payload.substr(0, payload.find('.'));
  for (char& c : payload) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (payload.size() % 4 != 0) payload += '=';
  const auto bytes = base64_decode(payload, Base64Tail::kAny);
  if (!bytes) return std::nullopt;
  const auto json = parse_bounded_json(*bytes);
  if (!json || json->is_discarded()) return std::nullopt;
  return std::pair{json_text_at(*json, "name"), json_i64_at(*json, "exp")};
}

}  // namespace zelk
