#include "db/settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/database.h"
#include "db/game_config.h"
#include "db/setting_ranges.h"
#include "util/secrets.h"
#include "util/text.h"

namespace zelk {

namespace {

using Stored = std::optional<std::string>;

// The raw log's limits as last read, kept with the connection so that a
// logged message reads no setting: dropped by the one write path and by
// every rollback.
// The leads stored out of range that were reported, by lottery code: each
// value once. What a rollback undoes never wrote a lead report.
struct LockLeadReports final : ConnectionMemo {
  std::map<std::int64_t, std::int64_t> told;
};

struct RawLogLimitsMemo final : ConnectionMemo {
  std::optional<RawLogLimits> limits;

  void forget() override { limits.reset(); }
};

constexpr const char* kSelectSql = "SELECT value FROM settings WHERE key=?1";
constexpr const char* kInsertFreshSql = "INSERT OR IGNORE INTO settings(key, value) VALUES(?1, ?2)";
constexpr const char* kUpsertSql =
    "INSERT INTO settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value";

constexpr std::string_view kBotPassword = "bot_password";
constexpr std::string_view kLotteryToken = "lottery_token";
constexpr std::string_view kLotteryUrl = "lottery_url";
constexpr std::string_view kSpecialRate = "special_rate";
constexpr std::size_t kFieldCount = kSettingFields.size();

// The row of `key` in kSettingFields; every key asked for has one.
consteval const SettingField& field_of(std::string_view key) {
  for (const SettingField& f : kSettingFields) {
    if (f.key == key) return f;
  }
  throw "no such setting";  // fails the build
}

bool is_secret_key(std::string_view key) { return key == kBotPassword || key == kLotteryToken; }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `s` without one leading "+" or "-".
std::string_view without_sign(std::string_view s) {
  return s.starts_with('+') || s.starts_with('-') ? s.substr(1) : s;
}

// ---- Parsing stored texts; a text that does not parse takes the default ----

bool parse_flag(const Stored& stored, bool fallback) {
  if (!stored) return fallback;
  const std::string text = ascii_lower(trim(*stored));
  return text == "1" || text == "on" || text == "yes" || text == "true";
}

std::int64_t parse_i64(const Stored& stored, std::int64_t fallback) {
  if (!stored) return fallback;
  return read_i64(trim(*stored)).value_or(fallback);
}

// A decimal number: sign, digits with an optional point, optional exponent.
// Words such as "inf" or "nan" are no numbers here, and neither is a value
// too large for a double: none could be written back in plain form. A value
// too small for one reads as zero.
double parse_real(const Stored& stored, double fallback) {
  if (!stored) return fallback;
  std::string_view text = trim(*stored);
  const std::string_view rest = without_sign(text);
  const std::size_t exp_at = rest.find_first_of("eE");
  const std::string_view mantissa = rest.substr(0, exp_at);
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view frac = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  if (!(whole.empty() || all_digits(whole)) || !(frac.empty() || all_digits(frac))) return fallback;
  if (whole.empty() && frac.empty()) return fallback;
  const std::string_view exp = exp_at == std::string_view::npos ? std::string_view() : rest.substr(exp_at + 1);
  if (exp_at != std::string_view::npos && !all_digits(without_sign(exp))) return fallback;
  if (text.starts_with('+')) text.remove_prefix(1);  // from_chars takes "-" only
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Out of range and tiny: a negative exponent, or none and a zero whole
    // part. Anything else out of range is huge.
    const bool tiny = exp_at != std::string_view::npos ? exp.starts_with('-')
                                                        : whole.find_first_not_of('0') == std::string_view::npos;
    if (tiny) return text.starts_with('-') ? -0.0 : 0.0;
    return fallback;
  }
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return fallback;
  return value;
}

std::string trimmed_or(const Stored& stored, std::string_view fallback) {
  if (!stored || is_blank(*stored)) return std::string(fallback);
  return trimmed(*stored);
}

// A sealed value that no longer opens (its key file was replaced) is as good
// as lost; it reads as unset rather than failing every settings load. The
// failure carries no part of the value, and there is nothing to log it to.
std::string unsealed_or_empty(Locked& locked, const Stored& stored) {
  if (!stored) return {};
  auto plain = locked.secrets().unseal(*stored);
  return plain ? std::move(*plain) : std::string();
}

std::string_view flag_text(bool value) { return value ? "true" : "false"; }

// ---- One field of kSettingFields ----

template <class T>
T read_field(Locked& locked, const SettingField& f, const Stored& stored, const T& fallback) {
  if constexpr (std::is_same_v<T, bool>) {
    return parse_flag(stored, fallback);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return parse_i64(stored, fallback);
  } else if constexpr (std::is_same_v<T, double>) {
    return parse_real(stored, fallback);
  } else {
    switch (f.text) {
      case SettingText::kTrimmed:
        return trimmed_or(stored, fallback);
      case SettingText::kSecret:
        return unsealed_or_empty(locked, stored);
      case SettingText::kRecvMode:
        if (!stored) return fallback;
        return valid_recv_mode(ascii_lower(trim(*stored))).value_or(fallback);
      case SettingText::kPlain:
      case SettingText::kAsStored:
        break;
    }
    return stored.value_or(fallback);
  }
}

// The text `f` of `s` is stored as.
std::string field_text(const SettingField& f, const AppSettings& s) {
  return std::visit(
      [&](auto member) -> std::string {
        const auto& value = s.*member;
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<T, bool>) {
          return std::string(flag_text(value));
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(value);
        } else if constexpr (std::is_same_v<T, double>) {
          return format_plain_real(value);
        } else {
          return f.text == SettingText::kSecret ? value : trimmed(value);  // a secret unchanged; sealed on write
        }
      },
      f.member);
}

// Why `s` may not be saved for field `f`, or nothing.
std::optional<Error> field_refusal(const SettingField& f, const AppSettings& s) {
  return std::visit(
      [&](auto member) -> std::optional<Error> {
        const auto& value = s.*member;
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          if (f.check == SettingCheck::kRange && !within(value, f.range.low, f.range.high)) {
            return outside_range(f.label, f.key, f.range.low, f.range.high, f.range.note);
          }
        } else if constexpr (std::is_same_v<T, double>) {
          if (f.check == SettingCheck::kFinite && !std::isfinite(value)) return Error(fmt::format("{} 不是有限数", f.key));
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Blank reads as the default address.
          if (const std::string url = trimmed(value);
              f.check == SettingCheck::kHttpAddress && !url.empty() && !is_http_address(url)) {
            return Error(fmt::format("{}（{}）须是 http:// 或 https:// 开头、带主机名的网址", f.label, f.key));
          }
        }
        return std::nullopt;
      },
      f.member);
}

// ---- Steps under the caller's hold ----

Stored read_setting(Locked& locked, std::string_view key) {
  auto& q = locked.prepare(kSelectSql);
  q.bind(1, std::string(key));
  if (!q.executeStep()) return std::nullopt;
  return q.getColumn(0).getString();
}

void write_setting(Locked& locked, std::string_view key, std::string_view value) {
  // Every setting goes through here, so this is where the raw log's copy of
  // its limits is dropped; the next logged message reads them again.
  locked.memo<RawLogLimitsMemo>().limits.reset();
  auto& q = locked.prepare(kUpsertSql);
  q.bind(1, std::string(key));
  if (is_secret_key(key)) {
    q.bind(2, locked.secrets().seal(value));
  } else {
    q.bind(2, std::string(value));
  }
  q.exec();
}

std::string load_all_sql() {
  std::string sql = "SELECT key, value FROM settings WHERE key IN (";
  for (std::size_t i = 0; i < kFieldCount; ++i) sql += fmt::format("{}?{}", i == 0 ? "" : ", ", i + 1);
  return sql + ")";
}

std::string play_kind_key(std::string_view room_wxid) {
  return fmt::format("play_kind_{}", trim(base_room_id(room_wxid)));
}

std::string lock_sec_key(std::int64_t code) { return fmt::format("lock_sec_{}", code); }

// The lead stored for lottery `code` when it reads as an integer, in its
// range or not; none when it is absent or reads as no integer.
std::optional<std::int64_t> stored_lead(Locked& l, std::int64_t code) {
  const Stored stored = read_setting(l, lock_sec_key(code));
  if (!stored) return std::nullopt;
  return read_i64(trim(*stored));
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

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

// Every field of one save is checked, so that the operator sees all that is
// wrong at once rather than one field per attempt.
Result<void> check_app_settings(const AppSettings& s) {
  std::vector<Error> refused;
  for (const SettingField& f : kSettingFields) {
    if (std::optional<Error> why = field_refusal(f, s)) refused.push_back(std::move(*why));
  }
  return refusal_of_fields(std::move(refused));
}

std::optional<std::string> valid_recv_mode(std::optional<std::string_view> mode) {
  if (mode && (*mode == "tcp" || *mode == "http" || *mode == "pull")) return std::string(*mode);
  return std::nullopt;
}

std::string format_plain_real(double value) {
  // Enough for the longest fixed form of a double: 309 integer digits, or
  // "0." and 323 zeros before the last digit of the smallest subnormal.
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);  // unreachable for a finite value
  return std::string(buf.data(), end);
}

RawLogLimits raw_log_limits_locked(Locked& locked) {
  auto& memo = locked.memo<RawLogLimitsMemo>();
  if (!memo.limits) {
    const RawLogLimits d;
    constexpr std::string_view kDays = field_of("raw_log_retention_days").key;
    constexpr std::string_view kCount = field_of("raw_log_max_count").key;
    constexpr std::string_view kJsonChars = field_of("raw_log_max_json_chars").key;
    memo.limits = RawLogLimits{parse_i64(read_setting(locked, kDays), d.retention_days),
                               parse_i64(read_setting(locked, kCount), d.max_count),
                               parse_i64(read_setting(locked, kJsonChars), d.max_json_chars)};
  }
  return *memo.limits;
}

AppSettings load_settings_locked(Locked& locked) {
  static const std::string sql = load_all_sql();
  std::array<Stored, kFieldCount> v;
  auto& q = locked.prepare(sql);
  for (std::size_t i = 0; i < kFieldCount; ++i) q.bind(static_cast<int>(i + 1), std::string(kSettingFields[i].key));
  while (q.executeStep()) {
    const std::string key = q.getColumn(0).getString();
    const auto at = std::find_if(kSettingFields.begin(), kSettingFields.end(),
                                 [&](const SettingField& f) { return f.key == key; });
    if (at != kSettingFields.end()) v[static_cast<std::size_t>(at - kSettingFields.begin())] = q.getColumn(1).getString();
  }

  const AppSettings d;
  AppSettings s;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    std::visit([&](auto member) { s.*member = read_field(locked, kSettingFields[i], v[i], d.*member); },
               kSettingFields[i].member);
  }
  return s;
}

void store_fresh_settings(Locked& locked) {
  const AppSettings d;
  auto& q = locked.prepare(kInsertFreshSql);
  for (const SettingField& f : kSettingFields) {
    if (!f.fresh.stored) continue;
    q.reset();
    q.bind(1, std::string(f.key));
    q.bind(2, f.fresh.text.empty() ? field_text(f, d) : std::string(f.fresh.text));
    q.exec();
  }
}

void seal_plain_secrets(Locked& locked) {
  for (std::string_view key : {kBotPassword, kLotteryToken}) {
    const Stored stored = read_setting(locked, key);
    if (stored && !stored->empty() && !SecretBox::is_sealed(*stored)) write_setting(locked, key, *stored);
  }
}

namespace store {

Result<std::optional<std::string>> get_setting(Database& db, std::string_view key) {
  return db.with_lock([&](Locked& l) -> Result<std::optional<std::string>> { return read_setting(l, key); });
}

Result<void> set_setting(Database& db, std::string_view key, std::string_view value) {
  return db.with_lock([&](Locked& l) -> Result<void> {
    write_setting(l, key, value);
    return {};
  });
}

Result<bool> setting_bool(Database& db, std::string_view key, bool fallback) {
  return db.with_lock([&](Locked& l) -> Result<bool> { return parse_flag(read_setting(l, key), fallback); });
}

Result<std::int64_t> setting_i64(Database& db, std::string_view key, std::int64_t fallback) {
  return db.with_lock([&](Locked& l) -> Result<std::int64_t> { return parse_i64(read_setting(l, key), fallback); });
}

Result<double> setting_special_rate(Database& db) {
  return db.with_lock(
      [&](Locked& l) -> Result<double> { return parse_real(read_setting(l, kSpecialRate), kDefaultSpecialRate); });
}

Result<AppSettings> load_settings(Database& db) {
  return db.with_lock([&](Locked& l) -> Result<AppSettings> { return load_settings_locked(l); });
}

Result<void> save_settings(Database& db, const AppSettings& s) {
  // Checked before anything is written.
  if (auto in_range = check_app_settings(s); !in_range) return std::move(in_range).error();

  std::array<std::string, kFieldCount> texts;
  for (std::size_t i = 0; i < kFieldCount; ++i) texts[i] = field_text(kSettingFields[i], s);
  return db.transaction([&](Locked& l) -> Result<void> {
    for (std::size_t i = 0; i < kFieldCount; ++i) write_setting(l, kSettingFields[i].key, texts[i]);
    return {};
  });
}

Result<std::string> lottery_url(Database& db) {
  return db.with_lock([&](Locked& l) -> Result<std::string> {
    return ok_text(trimmed_or(read_setting(l, kLotteryUrl), kDefaultLotteryUrl));
  });
}

Result<std::string> lottery_token(Database& db) {
  return db.with_lock([&](Locked& l) -> Result<std::string> {
    return ok_text(trimmed(unsealed_or_empty(l, read_setting(l, kLotteryToken))));
  });
}

Result<void> set_lottery_token(Database& db, std::string_view token) {
  return db.with_lock([&](Locked& l) -> Result<void> {
    write_setting(l, kLotteryToken, trim(token));
    return {};
  });
}

PlayKind play_kind(Database& db, std::string_view room_wxid) {
  auto kind = db.with_lock([&](Locked& l) -> Result<std::optional<PlayKind>> {
    const Stored stored = read_setting(l, play_kind_key(room_wxid));
    const std::optional<PlayKind> kind = stored ? play_kind_of_word(trim(*stored)) : std::nullopt;
    return kind;
  });
  // A failing read counts as no choice made: the plain odd/even game.
  return kind ? kind->value_or(kDefaultPlayKind) : kDefaultPlayKind;
}

Result<void> set_play_kind(Database& db, std::string_view room_wxid, std::string_view kind) {
  const std::string_view stored = play_kind_word(play_kind_of_word(trim(kind)).value_or(kDefaultPlayKind));
  return db.with_lock([&](Locked& l) -> Result<void> {
    write_setting(l, play_kind_key(room_wxid), stored);
    return {};
  });
}

std::int64_t lottery_lock_sec(Database& db, std::int64_t code, std::int64_t fallback) {
  auto secs = db.with_lock([&](Locked& l) -> Result<std::optional<std::int64_t>> { return stored_lead(l, code); });
  // A failing read counts as no lead set: the caller's own default applies.
  if (!secs || !*secs || !check_lottery_lock_lead(**secs)) return fallback;
  return **secs;
}

StoredLockLead read_lottery_lock_lead(Database& db, std::int64_t code) {
  auto read = db.with_lock([&](Locked& l) -> Result<StoredLockLead> {
    const std::optional<std::int64_t> secs = stored_lead(l, code);
    auto& told = l.memo<LockLeadReports>().told;
    if (!secs || check_lottery_lock_lead(*secs)) {
      told.erase(code);
      return StoredLockLead{.secs = secs};
    }
    if (const auto it = told.find(code); it != told.end() && it->second == *secs) return StoredLockLead{};
    told[code] = *secs;
    return StoredLockLead{.to_tell = secs};
  });
  // A failing read counts as no lead set, and tells nothing.
  return read ? *read : StoredLockLead{};
}

std::optional<std::int64_t> take_lock_lead_report(Database& db, std::int64_t code) {
  return read_lottery_lock_lead(db, code).to_tell;
}

Result<void> set_lottery_lock_sec(Database& db, std::int64_t code, std::int64_t secs) {
  if (auto in_range = check_lottery_lock_lead(secs); !in_range) return std::move(in_range).error();
  return db.with_lock([&](Locked& l) -> Result<void> {
    write_setting(l, lock_sec_key(code), std::to_string(secs));
    return {};
  });
}

}  // namespace store

}  // namespace zelk
