#include "lib/page_records.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "lib/json_values.h"

namespace zelk {

namespace {

template <class R>
using Member = std::variant<bool R::*, std::int64_t R::*, double R::*, std::string R::*>;

template <class R>
struct Field {
  std::string_view key;
  Member<R> member;
  bool required;
};

// A record's key table and what a decoding starts from: the values of the
// keys that may be left out.
template <class R>
struct RecordSpec {
  std::string_view name;  // "AppSettings"
  std::span<const Field<R>> fields;
  R defaults;
};

constexpr bool kRequired = true;
constexpr bool kDefaulted = false;

const std::array<Field<AppSettings>, 24> kSettingsFields{{
    {"monitor_enabled", &AppSettings::monitor_enabled, kRequired},
    {"raw_log_retention_days", &AppSettings::raw_log_retention_days, kRequired},
    {"raw_log_max_count", &AppSettings::raw_log_max_count, kRequired},
    {"raw_log_max_json_chars", &AppSettings::raw_log_max_json_chars, kRequired},
    {"only_monitor_enabled_rooms", &AppSettings::only_monitor_enabled_rooms, kRequired},
    {"orsk_base_url", &AppSettings::orsk_base_url, kRequired},
    {"orsk_client_id", &AppSettings::orsk_client_id, kRequired},
    {"callback_port", &AppSettings::callback_port, kRequired},
    {"callback_tcp_port", &AppSettings::callback_tcp_port, kRequired},
    {"recv_mode", &AppSettings::recv_mode, kRequired},
    {"bot_account", &AppSettings::bot_account, kRequired},
    {"bot_password", &AppSettings::bot_password, kRequired},
    {"webhook_enabled", &AppSettings::webhook_enabled, kRequired},
    {"webhook_url", &AppSettings::webhook_url, kRequired},
    {"blocked_senders", &AppSettings::blocked_senders, kRequired},
    {"img_new_round", &AppSettings::img_new_round, kRequired},
    {"img_bet_ok", &AppSettings::img_bet_ok, kRequired},
    {"img_lock", &AppSettings::img_lock, kRequired},
    {"img_prelock", &AppSettings::img_prelock, kRequired},
    {"send_images", &AppSettings::send_images, kDefaulted},
    {"trend_cols", &AppSettings::trend_cols, kDefaulted},
    {"trend_rows", &AppSettings::trend_rows, kDefaulted},
    {"special_rate", &AppSettings::special_rate, kDefaulted},
    {"bill_as_image", &AppSettings::bill_as_image, kDefaulted},
}};

const std::array<Field<GameConfig>, 18> kGameConfigFields{{
    {"room_wxid", &GameConfig::room_wxid, kRequired},
    {"enabled", &GameConfig::enabled, kRequired},
    {"current_issue", &GameConfig::current_issue, kDefaulted},
    {"odds", &GameConfig::odds, kDefaulted},
    {"bet_min", &GameConfig::bet_min, kDefaulted},
    {"bet_max", &GameConfig::bet_max, kDefaulted},
    {"rake_threshold", &GameConfig::rake_threshold, kDefaulted},
    {"rake_rate", &GameConfig::rake_rate, kDefaulted},
    {"dan_words", &GameConfig::dan_words, kDefaulted},
    {"shuang_words", &GameConfig::shuang_words, kDefaulted},
    {"lock_before_sec", &GameConfig::lock_before_sec, kDefaulted},
    {"betting_locked", &GameConfig::betting_locked, kDefaulted},
    {"bill_start_time", &GameConfig::bill_start_time, kDefaulted},
    {"mode", &GameConfig::mode, kDefaulted},
    {"session_no", &GameConfig::session_no, kDefaulted},
    {"session_base", &GameConfig::session_base, kDefaulted},
    {"sum_mode", &GameConfig::sum_mode, kDefaulted},
    {"linked_room", &GameConfig::linked_room, kDefaulted},
}};

const std::array<Field<MonitorRoom>, 10> kMonitorRoomFields{{
    {"id", &MonitorRoom::id, kRequired},
    {"room_wxid", &MonitorRoom::room_wxid, kRequired},
    {"room_name", &MonitorRoom::room_name, kRequired},
    {"room_avatar", &MonitorRoom::room_avatar, kRequired},
    {"enabled", &MonitorRoom::enabled, kRequired},
    {"remark", &MonitorRoom::remark, kRequired},
    {"create_time", &MonitorRoom::create_time, kRequired},
    {"update_time", &MonitorRoom::update_time, kRequired},
    {"message_count", &MonitorRoom::message_count, kDefaulted},
    {"last_message_time", &MonitorRoom::last_message_time, kDefaulted},
}};

// The page's decoding defaults. They match the records' own initialisers
// except send_images, whose store default (true) is not the page's (false).
AppSettings settings_defaults() {
  AppSettings s;
  s.send_images = false;
  s.trend_cols = kDefaultTrendCols;
  s.trend_rows = kDefaultTrendRows;
  s.special_rate = kDefaultSpecialRate;
  s.bill_as_image = false;
  return s;
}

const RecordSpec<AppSettings>& settings_spec() {
  static const RecordSpec<AppSettings> spec{"AppSettings", kSettingsFields, settings_defaults()};
  return spec;
}

const RecordSpec<GameConfig>& game_config_spec() {
  static const RecordSpec<GameConfig> spec{"GameConfig", kGameConfigFields, GameConfig{}};
  return spec;
}

const RecordSpec<MonitorRoom>& monitor_room_spec() {
  static const RecordSpec<MonitorRoom> spec{"MonitorRoom", kMonitorRoomFields, MonitorRoom{}};
  return spec;
}

template <class R>
void write_record(nlohmann::ordered_json& j, const R& record, std::span<const Field<R>> fields) {
  j = nlohmann::ordered_json::object();
  for (const auto& f : fields) {
    std::visit([&](auto member) { j[std::string(f.key)] = record.*member; }, f.member);
  }
}

// Sets one field from one JSON value, or gives the value's failure text.
template <class R>
Result<void> set_field(R& record, const Field<R>& f, const nlohmann::json& value) {
  return std::visit(
      [&](auto member) -> Result<void> {
        using T = std::remove_reference_t<decltype(record.*member)>;
        Result<T> v = [&]() -> Result<T> {
          if constexpr (std::is_same_v<T, bool>) return json_to_flag(value);
          if constexpr (std::is_same_v<T, std::int64_t>) return json_to_i64(value);
          if constexpr (std::is_same_v<T, double>) return json_to_f64(value);
          if constexpr (std::is_same_v<T, std::string>) return json_to_text(value);
        }();
        if (!v) return v.error();
        record.*member = std::move(*v);
        return {};
      },
      f.member);
}

template <class R>
Result<R> decode_record(const nlohmann::json& value, const RecordSpec<R>& spec) {
  R record = spec.defaults;
  const std::size_t total = spec.fields.size();

  if (value.is_object()) {
    std::vector<bool> seen(total, false);
    // A plain json object keeps its members sorted by the bytes of their
    // keys: that is the order in which they are taken.
    for (const auto& [key, member] : value.items()) {
      for (std::size_t i = 0; i < total; ++i) {
        if (spec.fields[i].key != key) continue;
        if (auto set = set_field(record, spec.fields[i], member); !set) return set.error();
        seen[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < total; ++i) {
      if (spec.fields[i].required && !seen[i]) return Error(fmt::format("missing field `{}`", spec.fields[i].key));
    }
    return record;
  }

  if (value.is_array()) {
    const std::size_t n = value.size();
    for (std::size_t i = 0; i < total; ++i) {
      if (i >= n) {
        if (!spec.fields[i].required) continue;
        return Error(fmt::format("invalid length {}, expected struct {} with {} elements", n, spec.name, total));
      }
      if (auto set = set_field(record, spec.fields[i], value[i]); !set) return set.error();
    }
    if (n > total) return Error(fmt::format("invalid length {}, expected fewer elements in array", n));
    return record;
  }

  return invalid_type(value, fmt::format("struct {}", spec.name));
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const AppSettings& settings) {
  write_record<AppSettings>(j, settings, kSettingsFields);
}

void to_json(nlohmann::ordered_json& j, const GameConfig& config) {
  write_record<GameConfig>(j, config, kGameConfigFields);
}

void to_json(nlohmann::ordered_json& j, const MonitorRoom& room) {
  write_record<MonitorRoom>(j, room, kMonitorRoomFields);
}

Result<AppSettings> decode_app_settings(const nlohmann::json& value) { return decode_record(value, settings_spec()); }

Result<GameConfig> decode_game_config(const nlohmann::json& value) { return decode_record(value, game_config_spec()); }

Result<MonitorRoom> decode_monitor_room(const nlohmann::json& value) {
  return decode_record(value, monitor_room_spec());
}

}  // namespace zelk
