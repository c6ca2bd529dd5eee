#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/record_fields.h"
#include "db/setting_ranges.h"
#include "util/error.h"

namespace zelk {

class Database;
class Locked;
enum class PlayKind;  // game/round_rules.h

// Read defaults of the settings whose default is more than a literal.
inline constexpr std::string_view kDefaultOrskBaseUrl = "http://127.0.0.1:8777";
inline constexpr std::string_view kDefaultLotteryUrl = "https://lottery.example.com/lottery/2/1060";
inline constexpr double kDefaultSpecialRate = 0.085;
inline constexpr std::string_view kDefaultRecvMode = "tcp";

// The application settings as one record, each field stored as text under the
// settings key of the same name. The member initialisers are the read
// defaults of absent keys: a default-constructed record is what a load of an
// empty table gives. Every field has its row in kSettingFields below.
//
// A plain value owned by its caller; fields in the stored order.
struct AppSettings {
  bool monitor_enabled = true;
  std::int64_t raw_log_retention_days = 7;
  std::int64_t raw_log_max_count = 5000;
  std::int64_t raw_log_max_json_chars = 20000;
  bool only_monitor_enabled_rooms = true;
  std::string orsk_base_url = std::string(kDefaultOrskBaseUrl);
  std::int64_t orsk_client_id = 7;
  std::int64_t callback_port = 9000;
  std::int64_t callback_tcp_port = 9090;
  std::string recv_mode = std::string(kDefaultRecvMode);
  std::string bot_account;
  std::string bot_password;  // a secret: sealed at rest, never logged
  bool webhook_enabled = false;
  std::string webhook_url;
  std::string blocked_senders;
  std::string img_new_round;
  std::string img_bet_ok;
  std::string img_lock;
  std::string img_prelock;
  bool send_images = true;
  std::int64_t trend_cols = kDefaultTrendCols;
  std::int64_t trend_rows = kDefaultTrendRows;
  double special_rate = kDefaultSpecialRate;
  bool bill_as_image = false;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// How a setting's stored text is read and written. A flag or a number that
// does not parse reads as its default.
enum class SettingText {
  kPlain,     // a flag ("true"/"false") or a number, written in plain form
  kTrimmed,   // trimmed both ways; absent or blank reads as the default
  kAsStored,  // read as stored, absent as the default; written trimmed
  kSecret,    // sealed at rest, written unchanged; a value that no longer opens reads as ""
  kRecvMode,  // read lower-cased when valid_recv_mode takes it, else the default; written trimmed
};

// What a save checks of a field beyond its type (check_app_settings).
enum class SettingCheck {
  kNone,
  kRange,        // within range.low to range.high
  kHttpAddress,  // blank (the default address) or an address is_http_address takes
  kFinite,       // a finite number: a non-finite one has no plain decimal form
};

// The bounds of a field checked with kRange, and how its refusal names it:
// "{label}（{key}）须在 {low} 到 {high} 之间{note}" (outside_range).
struct SettingRange {
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::string_view note{};
};

// The row a fresh file starts with: none, the read default's text, or a
// text of its own (`text` not empty).
struct FreshRow {
  bool stored = false;
  std::string_view text{};
};
inline constexpr FreshRow kNoFreshRow{};
inline constexpr FreshRow kDefaultFreshRow{true, {}};

// One field of AppSettings: its key, member, text, check, the page's use of
// it and its fresh row. The one declaration from which loading, saving,
// checking, the fresh file's rows and the page's record all follow.
struct SettingField {
  std::string_view key;
  RecordMember<AppSettings> member;
  std::string_view label{};  // how a refusal names it; empty when it is not checked
  SettingText text = SettingText::kPlain;
  SettingCheck check = SettingCheck::kNone;
  SettingRange range{};
  PageKey page = PageKey::kRequired;
  FreshRow fresh = kNoFreshRow;
};

// The fields of AppSettings in record order (the stored order, the page's
// order and the order in which a save names its bad fields).
inline constexpr std::array<SettingField, 24> kSettingFields{{
    {.key = "monitor_enabled", .member = &AppSettings::monitor_enabled, .fresh = kDefaultFreshRow},
    {.key = "raw_log_retention_days",
     .member = &AppSettings::raw_log_retention_days,
     .label = "日志保留天数",
     .check = SettingCheck::kRange,
     .range = {0, kMaxRawLogRetentionDays, "（0 为不限）"},
     .fresh = kDefaultFreshRow},
    {.key = "raw_log_max_count",
     .member = &AppSettings::raw_log_max_count,
     .label = "日志最大条数",
     .check = SettingCheck::kRange,
     .range = {0, kMaxRawLogCount, "（0 为不限）"},
     .fresh = kDefaultFreshRow},
    {.key = "raw_log_max_json_chars", .member = &AppSettings::raw_log_max_json_chars, .fresh = kDefaultFreshRow},
    {.key = "only_monitor_enabled_rooms",
     .member = &AppSettings::only_monitor_enabled_rooms,
     .fresh = kDefaultFreshRow},
    {.key = "orsk_base_url",
     .member = &AppSettings::orsk_base_url,
     .label = "Marlo 服务地址",
     .text = SettingText::kTrimmed,
     .check = SettingCheck::kHttpAddress,
     .fresh = kDefaultFreshRow},
    {.key = "orsk_client_id", .member = &AppSettings::orsk_client_id, .fresh = {true, "1"}},
    {.key = "callback_port",
     .member = &AppSettings::callback_port,
     .label = "回调端口",
     .check = SettingCheck::kRange,
     .range = {kMinPort, kMaxPort},
     .fresh = kDefaultFreshRow},
    {.key = "callback_tcp_port",
     .member = &AppSettings::callback_tcp_port,
     .label = "回调 TCP 端口",
     .check = SettingCheck::kRange,
     .range = {kMinPort, kMaxPort},
     .fresh = {true, "9801"}},
    {.key = "recv_mode", .member = &AppSettings::recv_mode, .text = SettingText::kRecvMode, .fresh = kDefaultFreshRow},
    {.key = "bot_account", .member = &AppSettings::bot_account, .text = SettingText::kTrimmed},
    {.key = "bot_password", .member = &AppSettings::bot_password, .text = SettingText::kSecret},
    {.key = "webhook_enabled", .member = &AppSettings::webhook_enabled},
    {.key = "webhook_url", .member = &AppSettings::webhook_url, .text = SettingText::kTrimmed},
    {.key = "blocked_senders", .member = &AppSettings::blocked_senders, .text = SettingText::kAsStored},
    {.key = "img_new_round", .member = &AppSettings::img_new_round, .text = SettingText::kAsStored},
    {.key = "img_bet_ok", .member = &AppSettings::img_bet_ok, .text = SettingText::kAsStored},
    {.key = "img_lock", .member = &AppSettings::img_lock, .text = SettingText::kAsStored},
    {.key = "img_prelock", .member = &AppSettings::img_prelock, .text = SettingText::kAsStored},
    {.key = "send_images", .member = &AppSettings::send_images, .page = PageKey::kDefaultedOff},
    {.key = "trend_cols",
     .member = &AppSettings::trend_cols,
     .label = "走势图列数",
     .check = SettingCheck::kRange,
     .range = {kMinTrendCols, kMaxTrendCols},
     .page = PageKey::kDefaulted},
    {.key = "trend_rows",
     .member = &AppSettings::trend_rows,
     .label = "走势图行数",
     .check = SettingCheck::kRange,
     .range = {kMinTrendRows, kMaxTrendRows},
     .page = PageKey::kDefaulted},
    {.key = "special_rate",
     .member = &AppSettings::special_rate,
     .check = SettingCheck::kFinite,
     .page = PageKey::kDefaulted},
    {.key = "bill_as_image", .member = &AppSettings::bill_as_image, .page = PageKey::kDefaulted},
}};
static_assert(field_count<AppSettings>() == kSettingFields.size(), "every field of AppSettings has its row");
static_assert(distinct_keys(kSettingFields), "each setting has a key of its own");

// Writes the rows a fresh file starts with (kSettingFields' fresh rows),
// leaving every key already stored as it is. Safe to run at every opening.
void store_fresh_settings(Locked& locked);

// `mode` when it is exactly "tcp", "http" or "pull", else nothing.
std::optional<std::string> valid_recv_mode(std::optional<std::string_view> mode);

// `value` as the shortest plain decimal text that reads back as the same
// double ("0.085", "100", "10000000000000000", "0.0000001"), never in
// exponent form. `value` must be finite.
std::string format_plain_real(double value);

// An address an HTTP client of the program can ask: "http://" or "https://"
// (any case), a host (a bracketed IPv6 address included), an optional port
// 1-65535, no user part, and no blank or control character anywhere.
bool is_http_address(std::string_view url);

// The application settings, each field as kSettingFields checks it: the raw
// log's retention and row limit, the callback ports, the trend chart's grid
// within their ranges, the chat client's address blank or one
// is_http_address takes, special_rate finite. The fields that no operation
// acts on are not checked. Every bad field is named, in record order, in one
// refusal (refusal_of_fields).
[[nodiscard]] Result<void> check_app_settings(const AppSettings& settings);

// Internal steps on a connection the caller already holds, for operations that
// need the settings inside their own hold. They return plain values, so a
// library failure is thrown: the caller's with_lock or transaction turns it
// into the store's Error (a step that returns a Result never throws; see
// `guarded` in db/database.h).

// The whole record from one query, with the read defaults of the public
// `store::load_settings`.
AppSettings load_settings_locked(Locked& locked);

// The raw message log's limits (raw_log_retention_days, raw_log_max_count,
// raw_log_max_json_chars) with the read defaults of AppSettings, read without
// reading, let alone unsealing, the rest of the settings. Kept with the
// connection as last read: read again once any setting was written or a
// rollback undid what they were read in.
struct RawLogLimits {
  std::int64_t retention_days = AppSettings{}.raw_log_retention_days;
  std::int64_t max_count = AppSettings{}.raw_log_max_count;
  std::int64_t max_json_chars = AppSettings{}.raw_log_max_json_chars;
};
RawLogLimits raw_log_limits_locked(Locked& locked);

// Seals the secrets (bot_password, lottery_token) still stored as plain text
// by an older file. Safe to run at every opening: sealed values are left as
// they are.
void seal_plain_secrets(Locked& locked);

// A lottery's stored lock lead as one read finds it: `secs` when it reads as
// an integer within 0 to kMaxLockLeadSecs (none: absent, unreadable, out of
// range, or the read failed); `to_tell` when it reads as an integer outside
// that range and that value was not told since the store was opened, so the
// one who tells the operator tells each value found once. A lead in range,
// unreadable or absent forgets what was told.
struct StoredLockLead {
  std::optional<std::int64_t> secs{};
  std::optional<std::int64_t> to_tell{};
};

namespace store {

// ---- Settings ----
// Nothing is cached: every read goes to the table, so a saved value counts
// at the next read anywhere. Typed reads never fail on bad text; they fall
// back to their default. The secrets (bot_password, lottery_token) are
// stored sealed; a value stored in plain text by an older file reads
// unchanged, and one that cannot be unsealed (the key file was replaced)
// reads as "" instead of failing. A secret never appears in an error text.

// The stored text of `key` (unchanged, not trimmed), or nothing when absent.
// A secret comes back in its sealed form: read it through its own operation.
[[nodiscard]] Result<std::optional<std::string>> get_setting(Database& db, std::string_view key);
// Stores `value` under `key`, both unchanged, inserting or replacing. A
// secret key is sealed on the way in, so no path stores one in plain text.
[[nodiscard]] Result<void> set_setting(Database& db, std::string_view key, std::string_view value);
// Absent gives `fallback`; otherwise true exactly for "1", "on", "yes" or
// "true" (trimmed, any case).
[[nodiscard]] Result<bool> setting_bool(Database& db, std::string_view key, bool fallback);
// Absent, not of the form [+-]digits (trimmed) or beyond 64 bits gives
// `fallback`.
[[nodiscard]] Result<std::int64_t> setting_i64(Database& db, std::string_view key, std::int64_t fallback);
// special_rate; absent or not a decimal number gives 0.085.
[[nodiscard]] Result<double> setting_special_rate(Database& db);
// The settings of kSettingFields from one query under one hold, so a concurrent save is
// seen wholly or not at all.
[[nodiscard]] Result<AppSettings> load_settings(Database& db);
// Writes every key of kSettingFields in one transaction, each as its text
// says (recv_mode neither lower-cased nor checked). Fails, writing nothing, with
// the text of check_app_settings when a value is out
// of its range.
[[nodiscard]] Result<void> save_settings(Database& db, const AppSettings& settings);
// The lottery source, trimmed; absent or blank gives kDefaultLotteryUrl.
[[nodiscard]] Result<std::string> lottery_url(Database& db);
// The lottery access token, trimmed; absent gives "".
[[nodiscard]] Result<std::string> lottery_token(Database& db);
// Stores `token` trimmed and sealed.
[[nodiscard]] Result<void> set_lottery_token(Database& db, std::string_view token);
// Play kind of a room (stored as "单双", "大小" or "混合"); a dice room
// "<room>#dice" shares its base room's. Any failure or other stored text
// gives kDefaultPlayKind.
PlayKind play_kind(Database& db, std::string_view room_wxid);
// Stores the word of the play kind `kind` names (trimmed), or that of
// kDefaultPlayKind when it names none.
[[nodiscard]] Result<void> set_play_kind(Database& db, std::string_view room_wxid, std::string_view kind);
// Seconds before the draw at which betting on lottery `code` closes; absent,
// unreadable, failing or outside 0 to kMaxLockLeadSecs (an older version
// stored what it was given) gives `fallback`.
std::int64_t lottery_lock_sec(Database& db, std::int64_t code, std::int64_t fallback);
// The lead stored for lottery `code`, read once (see StoredLockLead).
StoredLockLead read_lottery_lock_lead(Database& db, std::int64_t code);
// read_lottery_lock_lead's `to_tell`.
std::optional<std::int64_t> take_lock_lead_report(Database& db, std::int64_t code);
// Stores `secs`; refuses, storing nothing, a lead outside 0 to
// kMaxLockLeadSecs (check_lottery_lock_lead).
[[nodiscard]] Result<void> set_lottery_lock_sec(Database& db, std::int64_t code, std::int64_t secs);

}  // namespace store

}  // namespace zelk
