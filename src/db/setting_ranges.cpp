#include "db/setting_ranges.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "db/bet_figures.h"
#include "db/game_config.h"
#include "db/settings.h"
#include "util/text.h"

namespace zelk {

namespace {

// "{label}（{key}）须在 {low} 到 {high} 之间{note}"; the numbers as the page
// shows them, without a trailing ".0".
template <class T>
Error outside_range(std::string_view label, std::string_view key, T low, T high, std::string_view note = "") {
  return Error(fmt::format("{}（{}）须在 {} 到 {} 之间{}", label, key, low, high, note));
}

// Written out in full: a double of that size would be shown in exponent form.
constexpr auto kMaxBetLimitShown = static_cast<std::int64_t>(kMaxBetLimit);

// NaN is in no range.
bool within(double v, double low, double high) { return v >= low && v <= high; }
bool within(std::int64_t v, std::int64_t low, std::int64_t high) { return v >= low && v <= high; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// An address the chat client's HTTP client can ask: "http://" or "https://"
// (any case), a host (a bracketed IPv6 address included), an optional port
// 1-65535, no user part, and no blank or control character anywhere.
bool is_http_address(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  constexpr std::string_view kHttps = "https://";
  std::string_view rest;
  if (starts_with_nocase(url, kHttp)) {
    rest = url.substr(kHttp.size());
  } else if (starts_with_nocase(url, kHttps)) {
    rest = url.substr(kHttps.size());
  } else {
    return false;
  }
  if (std::any_of(rest.begin(), rest.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return false;
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
      if (port.empty()) return false;
    }
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (host.empty()) return false;
  if (port.empty()) return true;
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  return ec == std::errc() && end == port.data() + port.size() && number >= 1 && number <= 65535;
}

}  // namespace

Result<void> check_lottery_lock_lead(std::int64_t secs) {
  if (!within(secs, std::int64_t{0}, kMaxLockLeadSecs)) {
    return outside_range("封盘提前秒数", "secs", std::int64_t{0}, kMaxLockLeadSecs);
  }
  return {};
}

Result<void> check_game_config(const GameConfig& c) {
  // 0 is the page's word for "the default odds" (stored as kDefaultOdds).
  if (c.odds != 0 && !within(c.odds, kMinOdds, kMaxOdds)) {
    return outside_range("赔率", "odds", kMinOdds, kMaxOdds, fmt::format("（0 为默认 {}）", kDefaultOdds));
  }
  if (!within(c.bet_min, 0.0, kMaxBetLimit)) {
    return outside_range("最小下注", "bet_min", std::int64_t{0}, kMaxBetLimitShown, "（0 为不限）");
  }
  if (!within(c.bet_max, 0.0, kMaxBetLimit)) {
    return outside_range("最大下注", "bet_max", std::int64_t{0}, kMaxBetLimitShown, "（0 为不限）");
  }
  // Every bet would be refused, one way or the other.
  if (c.bet_min > 0 && c.bet_max > 0 && c.bet_min > c.bet_max) {
    return Error(fmt::format("最小下注（bet_min）{} 不能大于最大下注（bet_max）{}", c.bet_min, c.bet_max));
  }
  if (!within(c.rake_rate, 0.0, kMaxRakeRate)) return outside_range("抽水比例", "rake_rate", 0.0, kMaxRakeRate);
  if (!within(c.lock_before_sec, std::int64_t{0}, kMaxLockLeadSecs)) {
    return outside_range("封盘秒数", "lock_before_sec", std::int64_t{0}, kMaxLockLeadSecs);
  }
  return {};
}

Result<void> check_app_settings(const AppSettings& s) {
  if (!within(s.raw_log_retention_days, std::int64_t{0}, kMaxRawLogRetentionDays)) {
    return outside_range("日志保留天数", "raw_log_retention_days", std::int64_t{0}, kMaxRawLogRetentionDays,
                        "（0 为不限）");
  }
  if (!within(s.raw_log_max_count, std::int64_t{0}, kMaxRawLogCount)) {
    return outside_range("日志最大条数", "raw_log_max_count", std::int64_t{0}, kMaxRawLogCount, "（0 为不限）");
  }
  if (!within(s.trend_cols, kMinTrendCols, kMaxTrendCols)) {
    return outside_range("走势图列数", "trend_cols", kMinTrendCols, kMaxTrendCols);
  }
  if (!within(s.trend_rows, kMinTrendRows, kMaxTrendRows)) {
    return outside_range("走势图行数", "trend_rows", kMinTrendRows, kMaxTrendRows);
  }
  // Blank reads as the default address.
  if (const std::string url = trimmed(s.orsk_base_url); !url.empty() && !is_http_address(url)) {
    return Error("Marlo 服务地址（orsk_base_url）须是 http:// 或 https:// 开头、带主机名的网址");
  }
  // A non-finite rate has no plain decimal form and would read back as the
  // default.
  if (!std::isfinite(s.special_rate)) return Error("special_rate 不是有限数");
  return {};
}

}  // namespace zelk
