#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/bet_figures.h"
#include "db/record_fields.h"
#include "game/round_rules.h"
#include "util/error.h"

namespace zelk {

class Database;
class Locked;

// One room's game configuration and game state: a row of `game_configs`, as
// stored and as exchanged with the operator's page. The defaults are those the
// page's record takes for a field it leaves out, the columns' defaults and
// what a new room starts with. Every field has its row in kGameConfigFields.
//
// The dice game of a group lives under its own room id, the group's id
// followed by "#dice"; the group's id itself carries the lottery game. `mode`
// is always derived from `room_wxid` when a row is read or saved.
struct GameConfig {
  std::string room_wxid;
  bool enabled = false;
  std::int64_t current_issue = 0;
  double odds = kDefaultOdds;
  double bet_min = 0;  // 0: no minimum
  double bet_max = 0;  // 0: no maximum
  double rake_threshold = 0;
  double rake_rate = 0.05;
  std::string dan_words = "单,蛋,丹";
  std::string shuang_words = "双,霜";
  std::int64_t lock_before_sec = kDefaultLockLeadSecs;
  bool betting_locked = false;
  std::int64_t bill_start_time = 0;  // unix seconds
  std::string mode = "lottery";  // the word of kind(), derived from room_wxid
  std::int64_t session_no = 1;
  std::int64_t session_base = 0;
  bool sum_mode = false;
  // A second group's room (normally its base room id) that joins this room's
  // game; empty when none.
  std::string linked_room;

  // The game of room_wxid (game_kind_of_room), which `mode` only names.
  GameKind kind() const;

  friend bool operator==(const GameConfig&, const GameConfig&) = default;
};

// One field of GameConfig: its column of game_configs (of the same name, an
// INTEGER for a flag or a whole number, REAL, TEXT; NOT NULL with the
// field's default, the room's id being the key), its member, and whether
// the page's record may leave it out.
struct GameConfigField {
  std::string_view key;
  RecordMember<GameConfig> member;
  PageKey page = PageKey::kDefaulted;
};

// The fields of GameConfig in record order, which is the page's order; the
// first is the table's key.
inline constexpr std::array<GameConfigField, 18> kGameConfigFields{{
    {"room_wxid", &GameConfig::room_wxid, PageKey::kRequired},
    {"enabled", &GameConfig::enabled, PageKey::kRequired},
    {"current_issue", &GameConfig::current_issue},
    {"odds", &GameConfig::odds},
    {"bet_min", &GameConfig::bet_min},
    {"bet_max", &GameConfig::bet_max},
    {"rake_threshold", &GameConfig::rake_threshold},
    {"rake_rate", &GameConfig::rake_rate},
    {"dan_words", &GameConfig::dan_words},
    {"shuang_words", &GameConfig::shuang_words},
    {"lock_before_sec", &GameConfig::lock_before_sec},
    {"betting_locked", &GameConfig::betting_locked},
    {"bill_start_time", &GameConfig::bill_start_time},
    {"mode", &GameConfig::mode},
    {"session_no", &GameConfig::session_no},
    {"session_base", &GameConfig::session_base},
    {"sum_mode", &GameConfig::sum_mode},
    {"linked_room", &GameConfig::linked_room},
}};
static_assert(field_count<GameConfig>() == kGameConfigFields.size(), "every field of GameConfig has its row");
static_assert(distinct_keys(kGameConfigFields), "each field has a column of its own");

// Creates game_configs when the file has none and adds every column of
// kGameConfigFields that an older file lacks, each with its field's default.
// Safe to run at every opening.
void ensure_game_configs_table(Locked& locked);

// A room with a running game whose group is monitored and switched on.
struct ActiveGameRoom {
  std::string room_wxid;
  std::string display_name;  // the group's name, or its base room id when it has none

  friend bool operator==(const ActiveGameRoom&, const ActiveGameRoom&) = default;
};

// What a group's id is followed by to name its dice room.
inline constexpr std::string_view kDiceRoomSuffix = "#dice";

// The game a room id names: the dice game when the trimmed id ends with
// "#dice" (case-sensitive; "#dice" alone counts), else the lottery. The one
// test of a room's game kind; `mode` and every check below follow it.
GameKind game_kind_of_room(std::string_view room_wxid);

// game_kind_of_room(room_wxid) is the dice game.
bool is_dice_room(std::string_view room_wxid);

// The SQL condition that holds for the same rooms as is_dice_room, on the
// column `room_wxid` of trimmed ids (every stored room id is trimmed). GLOB,
// unlike LIKE, compares case-sensitively. A fixed text.
inline constexpr const char* kDiceRoomSql = "room_wxid GLOB '*#dice'";

// The play kind that names the bills of `room_wxid`, given `group_kind`, the
// stored play kind of its group: a dice room plays odd/even whatever its
// group's lottery room plays.
PlayKind bill_play_kind(std::string_view room_wxid, PlayKind group_kind);

// "dice" for a dice room, "lottery" for any other id.
std::string mode_of_room(std::string_view room_wxid);

// The trimmed id with one trailing "#dice" removed: the group's lottery room.
std::string base_room_id(std::string_view room_wxid);

// With the mode of the dice game (game_kind_of_word) a room's sibling: a lottery
// room's dice room, a dice room's base room. With any other mode the room's
// base room.
std::string room_for_mode(std::string_view room_wxid, std::string_view mode);

// The trimmed text, or `fallback` when nothing is left.
std::string or_default_trimmed(std::string_view text, std::string_view fallback);

// A room's configuration as the page saves it: odds 0 (the default) or
// kMinOdds to kMaxOdds; bet limits 0 to kMaxBetLimit, a minimum not above a
// maximum that is set; rake threshold 0 to kMaxRakeThreshold; rake rate 0 to
// kMaxRakeRate; lock lead 0 to kMaxLockLeadSecs; no word in both the odd and
// the even word lists (comma-separated, as the save stores them). The other
// fields keep the fallbacks of the save.
[[nodiscard]] Result<void> check_game_config(const GameConfig& config);

// The configuration of the trimmed room, created with the defaults of its game
// kind when the room has none yet. For operations that need it under their own
// hold of the store's mutex; public callers use store::get_game_config.
[[nodiscard]] Result<GameConfig> get_game_config_locked(Locked& locked, std::string_view room_wxid);

namespace store {

// ---- Game configurations ----
//
// Every room id is trimmed before use. The game state of a room, kept in its
// row, has its own operations (db/game_state.h).

// The room's configuration, created with its kind's defaults on first use
// (a dice room at issue 1, any other at 0); an existing row is not touched.
// `mode` is always the one derived from the id.
[[nodiscard]] Result<GameConfig> get_game_config(Database& db, std::string_view room_wxid);

// Stores the page's record once check_game_config
// finds its values in range, else refuses it with that check's text and
// stores nothing: odds 0 as 2.0; bill start not below 0;
// blank word lists back to their defaults. The issue is written only for a
// new row (a dice room's at least 1); an existing dice room at 0 or below
// moves to 1. Session number and base are never written. An enabled save
// switches off the group's other game kind, and both rooms of the linked
// group (clearing their links), so links never chain. All of it in one
// transaction. Answers the stored configuration.
[[nodiscard]] Result<GameConfig> save_game_config(Database& db, const GameConfig& config);

// The enabled room whose game this room's group joins, else the room's base
// room (also when the store fails).
std::string resolve_primary_room(Database& db, std::string_view room_wxid);

// The rooms one game speaks to: the base room, then its linked room when it
// has one. A dice room gives its group's list. Creates the base room's
// configuration when missing; on a store failure the base room alone.
std::vector<std::string> game_rooms(Database& db, std::string_view room_wxid);

// Enabled configurations whose group is on the monitor list and switched
// on, in the order of their ids.
[[nodiscard]] Result<std::vector<ActiveGameRoom>> active_game_rooms(Database& db);

// The group's enabled configuration, the dice room's before the base
// room's; none when neither is enabled or the store fails. Creates both
// rows when missing.
std::optional<GameConfig> active_dice_config(Database& db, std::string_view room_wxid);

}  // namespace store

}  // namespace zelk
