#include "db/game_config.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/bet_figures.h"
#include "db/database.h"
#include "db/row_columns.h"
#include "db/setting_ranges.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

// Written out in full: a double of that size would be shown in exponent form.
constexpr auto kMaxBetLimitShown = static_cast<std::int64_t>(kMaxBetLimit);

// The columns of kGameConfigFields but the key, in table order.
constexpr auto kColumns = [] {
  std::array<GameConfigField, kGameConfigFields.size() - 1> columns{};
  for (std::size_t i = 1; i < kGameConfigFields.size(); ++i) columns[i - 1] = kGameConfigFields[i];
  return columns;
}();

// What the key column is.
constexpr std::string_view kKeyColumn = kGameConfigFields[0].key;
static_assert(kKeyColumn == "room_wxid");

// "name TYPE NOT NULL DEFAULT value", the value GameConfig's own default.
// Only the fixed texts of the table go into it.
std::string column_definition(const GameConfigField& f) {
  const GameConfig d;
  return std::visit(
      [&](auto member) {
        const auto& value = d.*member;
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<T, bool>) {
          return fmt::format("{} INTEGER NOT NULL DEFAULT {}", f.key, value ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return fmt::format("{} INTEGER NOT NULL DEFAULT {}", f.key, value);
        } else if constexpr (std::is_same_v<T, double>) {
          // A whole figure but 0 keeps its point ("2.0"), as the files of
          // earlier releases have it.
          std::string text = fmt::format("{}", value);
          if (value != 0 && text.find_first_of(".e") == std::string::npos) text += ".0";
          return fmt::format("{} REAL NOT NULL DEFAULT {}", f.key, text);
        } else {
          std::string quoted;
          for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
          return fmt::format("{} TEXT NOT NULL DEFAULT '{}'", f.key, quoted);
        }
      },
      f.member);
}

// A new room's rules are written from GameConfig's defaults, not left to the
// schema's: a file keeps the defaults of the release that made it. ?1 the
// room, ?2 the time, then every column but the key in table order.
std::string insert_defaults_sql() {
  std::string names;
  std::string values;
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    names += fmt::format(", {}", kColumns[i].key);
    values += fmt::format(", ?{}", i + 3);
  }
  return fmt::format("INSERT OR IGNORE INTO game_configs({}, update_time{}) VALUES(?1, ?2{})", kKeyColumn, names,
                     values);
}

// Every field of a room's row, in table order.
std::string select_config_sql() {
  std::string names;
  for (const GameConfigField& f : kGameConfigFields) names += fmt::format("{}{}", names.empty() ? "" : ", ", f.key);
  return fmt::format("SELECT {} FROM game_configs WHERE {}=?1", names, kKeyColumn);
}

// An existing row keeps its issue (the round flow owns it), except that a dice
// room (?18, is_dice_room) never stays at 0 or below, since dice rounds are
// numbered from 1.
constexpr const char* kUpsertConfig =
    "INSERT INTO game_configs(room_wxid, enabled, current_issue, odds, bet_min, bet_max, rake_threshold, rake_rate, "
    "dan_words, shuang_words, lock_before_sec, betting_locked, bill_start_time, mode, sum_mode, linked_room, "
    "update_time) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) "
    "ON CONFLICT(room_wxid) DO UPDATE SET enabled=excluded.enabled, "
    "current_issue=CASE WHEN ?18 AND game_configs.current_issue<=0 THEN 1 "
    "ELSE game_configs.current_issue END, "
    "odds=excluded.odds, bet_min=excluded.bet_min, bet_max=excluded.bet_max, "
    "rake_threshold=excluded.rake_threshold, rake_rate=excluded.rake_rate, dan_words=excluded.dan_words, "
    "shuang_words=excluded.shuang_words, lock_before_sec=excluded.lock_before_sec, "
    "betting_locked=excluded.betting_locked, bill_start_time=excluded.bill_start_time, mode=excluded.mode, "
    "sum_mode=excluded.sum_mode, linked_room=excluded.linked_room, update_time=excluded.update_time";

constexpr const char* kSwitchOffRoom = "UPDATE game_configs SET enabled=0, update_time=?1 WHERE room_wxid=?2";

constexpr const char* kSwitchOffGroup =
    "UPDATE game_configs SET enabled=0, linked_room='', update_time=?1 WHERE room_wxid=?2 OR room_wxid=?3";

constexpr const char* kSelectPrimary =
    "SELECT room_wxid FROM game_configs WHERE linked_room=?1 AND enabled=1 LIMIT 1";

constexpr const char* kSelectEnabledRooms = "SELECT room_wxid FROM game_configs WHERE enabled=1 ORDER BY room_wxid";

constexpr const char* kSelectMonitorRoom = "SELECT enabled, room_name FROM monitor_rooms WHERE room_wxid=?1";

std::int64_t positive_or_zero(std::int64_t v) { return v > 0 ? v : 0; }

// The words of a word list: split at commas (ASCII or full-width), each
// trimmed, blanks left out.
std::vector<std::string> bet_word_list(std::string_view list) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = list.find(',', start);
    std::size_t wide = list.find("，", start);
    const std::size_t end = std::min(comma, wide);
    if (std::string word = trimmed(list.substr(start, end - start)); !word.empty()) words.push_back(std::move(word));
    if (end == std::string_view::npos) break;
    start = end + (end == comma ? 1 : std::string_view("，").size());
  }
  return words;
}

std::string default_dan_words() { return GameConfig{}.dan_words; }
std::string default_shuang_words() { return GameConfig{}.shuang_words; }

}  // namespace

GameKind game_kind_of_room(std::string_view room_wxid) {
  return trim(room_wxid).ends_with(kDiceRoomSuffix) ? GameKind::kDice : GameKind::kLottery;
}

bool is_dice_room(std::string_view room_wxid) { return game_kind_of_room(room_wxid) == GameKind::kDice; }

GameKind GameConfig::kind() const { return game_kind_of_room(room_wxid); }

PlayKind bill_play_kind(std::string_view room_wxid, PlayKind group_kind) {
  return is_dice_room(room_wxid) ? PlayKind::kOddEven : group_kind;
}

std::string mode_of_room(std::string_view room_wxid) {
  return std::string(game_kind_word(game_kind_of_room(room_wxid)));
}

std::string base_room_id(std::string_view room_wxid) {
  std::string_view room = trim(room_wxid);
  if (room.ends_with(kDiceRoomSuffix)) room.remove_suffix(kDiceRoomSuffix.size());
  return std::string(room);
}

std::string room_for_mode(std::string_view room_wxid, std::string_view mode) {
  std::string_view room = trim(room_wxid);
  if (game_kind_of_word(mode) == GameKind::kDice && !room.ends_with(kDiceRoomSuffix)) return std::string(room) + std::string(kDiceRoomSuffix);
  return base_room_id(room);
}

std::string or_default_trimmed(std::string_view text, std::string_view fallback) {
  std::string_view t = trim(text);
  return std::string(t.empty() ? fallback : t);
}

namespace {

// The row read by `q` (select_config_sql), its mode derived from the id.
GameConfig config_of_row(SQLite::Statement& q, const std::string& mode) {
  GameConfig c;
  for (std::size_t i = 0; i < kGameConfigFields.size(); ++i) {
    std::visit([&](auto member) { read_cell(q.getColumn(static_cast<int>(i)), c.*member); },
               kGameConfigFields[i].member);
  }
  // The id decides the game kind, whatever an older release left in the row.
  c.mode = mode;
  // A link that is not text (a blob left by hand) cannot name a room.
  static_assert(kGameConfigFields.back().key == "linked_room");
  if (!q.getColumn(static_cast<int>(kGameConfigFields.size() - 1)).isText()) c.linked_room.clear();
  return c;
}

// get_game_config_locked without its guard: may throw.
Result<GameConfig> ensure_and_read_config(Locked& locked, std::string_view room_wxid) {
  static const std::string select_sql = select_config_sql();
  static const std::string insert_sql = insert_defaults_sql();
  const std::string room = trimmed(room_wxid);
  const std::string mode = mode_of_room(room);

  // Read first: the row exists on every call but the room's first, and a
  // read is cheaper than an insert that is ignored.
  auto& q = locked.prepare(select_sql);
  q.bind(1, room);
  if (!q.executeStep()) {
    q.reset();
    GameConfig fresh;
    fresh.mode = mode;
    fresh.current_issue = is_dice_room(room) ? 1 : 0;
    auto& insert = locked.prepare(insert_sql);
    insert.bind(1, room);
    insert.bind(2, now_ts());
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
      std::visit([&](auto member) { bind_field(insert, static_cast<int>(i + 3), fresh.*member); },
                 kColumns[i].member);
    }
    insert.exec();
    if (!q.executeStep()) return no_rows();
  }
  return config_of_row(q, mode);
}

}  // namespace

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
  if (!within(c.rake_threshold, 0.0, kMaxRakeThreshold)) {
    return outside_range("抽水门槛", "rake_threshold", std::int64_t{0}, static_cast<std::int64_t>(kMaxRakeThreshold));
  }
  if (!within(c.rake_rate, 0.0, kMaxRakeRate)) return outside_range("抽水比例", "rake_rate", 0.0, kMaxRakeRate);
  if (!within(c.lock_before_sec, std::int64_t{0}, kMaxLockLeadSecs)) {
    return outside_range("封盘秒数", "lock_before_sec", std::int64_t{0}, kMaxLockLeadSecs);
  }
  // A word in both lists would make every bet with it one of the two, and
  // the other could not be bet with it.
  const std::vector<std::string> dan = bet_word_list(or_default_trimmed(c.dan_words, default_dan_words()));
  const std::vector<std::string> shuang = bet_word_list(or_default_trimmed(c.shuang_words, default_shuang_words()));
  for (const std::string& word : dan) {
    if (std::find(shuang.begin(), shuang.end(), word) != shuang.end()) {
      return Error(fmt::format("「单」替换词（dan_words）与「双」替换词（shuang_words）不能有相同的词：{}", word));
    }
  }
  return {};
}

void ensure_game_configs_table(Locked& locked) {
  std::string create = fmt::format("CREATE TABLE IF NOT EXISTS game_configs ({} TEXT PRIMARY KEY", kKeyColumn);
  for (const GameConfigField& f : kColumns) create += ", " + column_definition(f);
  locked.exec(create + ", update_time INTEGER NOT NULL)");
  const std::vector<std::string> present = locked.table_columns("game_configs");
  for (const GameConfigField& f : kColumns) {
    if (std::find(present.begin(), present.end(), f.key) != present.end()) continue;
    locked.exec("ALTER TABLE game_configs ADD COLUMN " + column_definition(f));
  }
}

Result<GameConfig> get_game_config_locked(Locked& locked, std::string_view room_wxid) {
  return guarded<GameConfig>([&] { return ensure_and_read_config(locked, room_wxid); });
}

namespace store {

Result<GameConfig> get_game_config(Database& db, std::string_view room_wxid) {
  return db.with_lock([&](Locked& l) -> Result<GameConfig> { return get_game_config_locked(l, room_wxid); });
}

Result<GameConfig> save_game_config(Database& db, const GameConfig& config) {
  if (auto in_range = check_game_config(config); !in_range) return std::move(in_range).error();
  const std::int64_t now = now_ts();
  const std::string room = trimmed(config.room_wxid);
  const std::string mode = mode_of_room(room);
  const bool dice = is_dice_room(room);

  const std::int64_t issue = dice && config.current_issue < 1 ? 1 : config.current_issue;
  // Checked: 0, the page's word for the default, or a usable figure.
  const double odds = effective_odds(config.odds);
  const std::string linked_room = trimmed(config.linked_room);

  // One transaction, so that a failing switch-off never leaves two game kinds
  // of a group, or two linked groups, running at once.
  return db.transaction([&](Locked& l) -> Result<GameConfig> {
    auto& upsert = l.prepare(kUpsertConfig);
    upsert.bind(1, room);
    upsert.bind(2, config.enabled ? 1 : 0);
    upsert.bind(3, issue);
    upsert.bind(4, odds);
    upsert.bind(5, config.bet_min);
    upsert.bind(6, config.bet_max);
    upsert.bind(7, config.rake_threshold);
    upsert.bind(8, config.rake_rate);
    upsert.bind(9, or_default_trimmed(config.dan_words, default_dan_words()));
    upsert.bind(10, or_default_trimmed(config.shuang_words, default_shuang_words()));
    upsert.bind(11, config.lock_before_sec);
    // The flag goes without a moment, and may: every moment the lock's memo
    // holds (note_lock_moment_locked) was noted no later than its own write,
    // so before this save, and a lock this save sets or keeps refuses every
    // bet that reached the program after it.
    upsert.bind(12, config.betting_locked ? 1 : 0);
    upsert.bind(13, positive_or_zero(config.bill_start_time));
    upsert.bind(14, mode);
    upsert.bind(15, config.sum_mode ? 1 : 0);
    upsert.bind(16, linked_room);
    upsert.bind(17, now);
    upsert.bind(18, dice ? 1 : 0);
    upsert.exec();

    if (config.enabled) {
      auto& sibling = l.prepare(kSwitchOffRoom);
      sibling.bind(1, now);
      sibling.bind(2, room_for_mode(room, game_kind_word(GameKind::kDice)));
      sibling.exec();

      // The linked group stops its own game and links nothing further, so
      // that a link made here never chains.
      const std::string linked = base_room_id(linked_room);
      if (!linked.empty() && linked != base_room_id(room)) {
        auto& group = l.prepare(kSwitchOffGroup);
        group.bind(1, now);
        group.bind(2, linked);
        group.bind(3, room_for_mode(linked, game_kind_word(GameKind::kDice)));
        group.exec();
      }
    }
    return get_game_config_locked(l, room);
  });
}

std::string resolve_primary_room(Database& db, std::string_view room_wxid) {
  std::string base = base_room_id(room_wxid);
  auto primary = db.with_lock([&](Locked& l) -> Result<std::optional<std::string>> {
    auto& q = l.prepare(kSelectPrimary);
    q.bind(1, base);
    if (!q.executeStep()) return std::nullopt;
    return std::optional<std::string>(q.getColumn(0).getString());
  });
  // A store failure must not stop a room's messages from reaching its own game.
  return primary && *primary ? std::move(**primary) : base;
}

std::vector<std::string> game_rooms(Database& db, std::string_view room_wxid) {
  std::vector<std::string> rooms{base_room_id(room_wxid)};
  auto config = get_game_config(db, rooms.front());
  // On a failure the game still speaks to its own room.
  if (!config) return rooms;
  std::string linked = trimmed(config->linked_room);
  if (!linked.empty() && linked != rooms.front()) rooms.push_back(std::move(linked));
  return rooms;
}

Result<std::vector<ActiveGameRoom>> active_game_rooms(Database& db) {
  return db.with_lock([&](Locked& l) -> Result<std::vector<ActiveGameRoom>> {
    std::vector<std::string> ids;
    auto& q = l.prepare(kSelectEnabledRooms);
    while (q.executeStep()) ids.push_back(q.getColumn(0).getString());

    std::vector<ActiveGameRoom> rooms;
    auto& monitor = l.prepare(kSelectMonitorRoom);
    for (auto& id : ids) {
      std::string base = base_room_id(id);
      monitor.reset();
      monitor.bind(1, base);
      if (!monitor.executeStep() || monitor.getColumn(0).getInt64() == 0) continue;
      std::string name = monitor.getColumn(1).getString();
      rooms.push_back({std::move(id), is_blank(name) ? std::move(base) : std::move(name)});
    }
    return rooms;
  });
}

std::optional<GameConfig> active_dice_config(Database& db, std::string_view room_wxid) {
  const std::string base = base_room_id(room_wxid);
  // A failed read counts as a game that is not running.
  for (const std::string& room : {room_for_mode(base, game_kind_word(GameKind::kDice)), base}) {
    auto config = get_game_config(db, room);
    if (config && config->enabled) return std::move(*config);
  }
  return std::nullopt;
}

}  // namespace store

}  // namespace zelk
