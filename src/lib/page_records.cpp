/*
 * Turns the page's three whole records into JSON and back through one key table per record, each
 * entry pairing a JSON key, a member pointer and a required mark. write_record walks a table in
 * order to build the output; decode_record starts from the spec's defaults and fills members by
 * object key or by array position. The AppSettings and GameConfig tables come from the records'
 * own field tables at compile time, and each spec is built once, on its first use.
 */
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
using Member = RecordMember<R>;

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

// The page's key table of a record, from the record's own field table.
template <class R, class F, std::size_t N>
constexpr std::array<Field<R>, N> page_fields(const std::array<F, N>& table) {
  std::array<Field<R>, N> fields{};
  // Only PageKey::kRequired entries become required; every other page mark leaves the key
  // optional.
  for (std::size_t i = 0; i < N; ++i) fields[i] = {table[i].key, table[i].member, table[i].page == PageKey::kRequired};
  return fields;
}

// What a page's record of `R` takes for the keys it leaves out: the record's
// own defaults, but false for the flags the table gives as off.
template <class R, class F, std::size_t N>
R page_defaults(const std::array<F, N>& table) {
  R record{};
  for (const F& f : table) {
    if (f.page != PageKey::kDefaultedOff) continue;
    // Only bool members can be switched off; an entry marked kDefaultedOff whose member has
    // another type keeps the record's own default.
    if (const auto* flag = std::get_if<bool R::*>(&f.member)) record.**flag = false;
  }
  return record;
}

constexpr auto kSettingsFields = page_fields<AppSettings>(kSettingFields);

constexpr auto kGameConfigPageFields = page_fields<GameConfig>(kGameConfigFields);

// Written out here: the first eight keys must be present, while message_count and
// last_message_time fall back to the values of MonitorRoom{}.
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

const RecordSpec<AppSettings>& settings_spec() {
  static const RecordSpec<AppSettings> spec{"AppSettings", kSettingsFields, page_defaults<AppSettings>(kSettingFields)};
  return spec;
}

const RecordSpec<GameConfig>& game_config_spec() {
  static const RecordSpec<GameConfig> spec{"GameConfig", kGameConfigPageFields, page_defaults<GameConfig>(kGameConfigFields)};
  return spec;
}

const RecordSpec<MonitorRoom>& monitor_room_spec() {
  static const RecordSpec<MonitorRoom> spec{"MonitorRoom", kMonitorRoomFields, MonitorRoom{}};
  return spec;
}

template <class R>
void write_record(nlohmann::ordered_json& j, const R& record, std::span<const Field<R>> fields) {
  // Replaces whatever j held, so no stale key survives; ordered_json then keeps the keys in table
  // order.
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
          // The converter is picked by the member's type, so a table entry needs no kind of its
          // own.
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
  // Every optional key that the input leaves out ends up with the spec's default.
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
    // Checked only after every member has been read, so an object with one wrong-typed value and
    // one missing required key reports the type failure.
    for (std::size_t i = 0; i < total; ++i) {
      if (spec.fields[i].required && !seen[i]) return Error(fmt::format("missing field `{}`", spec.fields[i].key));
    }
    return record;
  }

  if (value.is_array()) {
    const std::size_t n = value.size();
    for (std::size_t i = 0; i < total; ++i) {
      // Optional entries past the end keep their defaults; the first required one fails. For
      // MonitorRoom, a one-element array stops at room_wxid: "invalid length 1, expected struct
      // MonitorRoom with 10 elements".
      if (i >= n) {
        if (!spec.fields[i].required) continue;
        return Error(fmt::format("invalid length {}, expected struct {} with {} elements", n, spec.name, total));
      }
      if (auto set = set_field(record, spec.fields[i], value[i]); !set) return set.error();
    }
    // Tested after the table is filled, so in an over-long array a bad value among the first
    // entries is reported before the length; 12 elements for MonitorRoom give "invalid length 12,
    // expected fewer elements in array".
    if (n > total) return Error(fmt::format("invalid length {}, expected fewer elements in array", n));
    return record;
  }

  return invalid_type(value, fmt::format("struct {}", spec.name));
}

}  // namespace

// Found by nlohmann's lookup of to_json, so assigning one of these records to an ordered_json goes
// through these tables.
void to_json(nlohmann::ordered_json& j, const AppSettings& settings) {
  write_record<AppSettings>(j, settings, kSettingsFields);
}

void to_json(nlohmann::ordered_json& j, const GameConfig& config) {
  write_record<GameConfig>(j, config, kGameConfigPageFields);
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
