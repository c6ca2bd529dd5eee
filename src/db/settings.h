#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/setting_ranges.h"
#include "util/error.h"

namespace zelk {

class Locked;

// Read defaults of the settings whose default is more than a literal.
inline constexpr std::string_view kDefaultOrskBaseUrl = "http://127.0.0.1:8777";
inline constexpr std::string_view kDefaultLotteryUrl = "https://lottery.example.com/lottery/2/1060";
inline constexpr double kDefaultSpecialRate = 0.085;
inline constexpr std::string_view kDefaultRecvMode = "tcp";

// The application settings as one record, each field stored as text under the
// settings key of the same name. The member initialisers are the read
// defaults of absent keys: a default-constructed record is what a load of an
// empty table gives. (The rows a fresh file starts with differ from these for
// orsk_client_id, 1, and callback_tcp_port, 9801.)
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

// `mode` when it is exactly "tcp", "http" or "pull", else nothing.
std::optional<std::string> valid_recv_mode(std::optional<std::string_view> mode);

// `value` as the shortest plain decimal text that reads back as the same
// double ("0.085", "100", "10000000000000000", "0.0000001"), never in
// exponent form. `value` must be finite.
std::string format_plain_real(double value);

// Internal steps on a connection the caller already holds, for operations that
// need the settings inside their own hold. They return plain values, so a
// library failure is thrown: the caller's with_lock or transaction turns it
// into the store's Error (a step that returns a Result never throws; see
// `guarded` in db/database.h).

// The whole record from one query, with the read defaults of the public
// `Database::load_settings`.
AppSettings load_settings_locked(Locked& locked);

// The raw message log's limits (raw_log_retention_days, raw_log_max_count,
// raw_log_max_json_chars) with the read defaults of AppSettings, read without
// reading, let alone unsealing, the rest of the settings: the log reads them
// whenever its copy was dropped (Locked::forget_raw_log_limits).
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

}  // namespace zelk
