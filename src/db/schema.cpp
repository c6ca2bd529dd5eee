/*
 * Holds the single SQL batch that creates the store's tables, their indexes and the trigger that
 * feeds the score archive, each statement guarded by IF NOT EXISTS so that running it again on the
 * same file adds nothing. Most tables carry an AUTOINCREMENT id and a room_wxid, and most of their
 * indexes lead with the room, so a room's rows are found by a range on it; lottery_draws is keyed
 * by (lot_code, issue) instead and has no id column. Score moves written to game_score_records are
 * copied into game_score_archive by the trigger, so deleting working records leaves the archive
 * whole.
 */
#include "db/schema.h"

namespace zelk {

// The trigger copies each new game_score_records row into game_score_archive with NEW.id as
// src_id; the unique index on src_id together with INSERT OR IGNORE turns a second copy of the
// same id into a no-op instead of failing the outer insert. The two partial unique indexes on
// game_bet_entries hold only rows whose id is non-empty, so any number of entries with msg_id ''
// or new_msg_id '' can coexist. A win archive row is unique per room, round, player, kind and
// create_time, so one player may hold several rows of a round when kind or time differ.
const char* const kSchemaBatch = R"SQL(
CREATE TABLE IF NOT EXISTS monitor_rooms (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  room_wxid TEXT NOT NULL UNIQUE,
  room_name TEXT NOT NULL DEFAULT '',
  room_avatar TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 0,
  remark TEXT NOT NULL DEFAULT '',
  create_time INTEGER NOT NULL,
  update_time INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_monitor_rooms_enabled ON monitor_rooms(enabled, update_time DESC);

CREATE TABLE IF NOT EXISTS raw_message_logs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  event_type INTEGER NOT NULL DEFAULT 0,
  msg_type INTEGER NOT NULL DEFAULT 0,
  is_group INTEGER NOT NULL DEFAULT 0,
  room_wxid TEXT NOT NULL DEFAULT '',
  room_name TEXT NOT NULL DEFAULT '',
  room_avatar TEXT NOT NULL DEFAULT '',
  sender_wxid TEXT NOT NULL DEFAULT '',
  sender_name TEXT NOT NULL DEFAULT '',
  raw_content TEXT NOT NULL DEFAULT '',
  text_content TEXT NOT NULL DEFAULT '',
  raw_json TEXT NOT NULL DEFAULT '',
  create_time INTEGER NOT NULL
);
-- Ascending, so that the id inside it runs the same way as the time: the
-- prune (oldest first) and the listing (newest first) both walk it in
-- (create_time, id) order without sorting. (Older files had it descending;
-- the migrations rebuild it.)
CREATE INDEX IF NOT EXISTS idx_raw_logs_time ON raw_message_logs(create_time);
CREATE INDEX IF NOT EXISTS idx_raw_logs_room_time ON raw_message_logs(room_wxid, create_time DESC);

CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS game_players (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  room_wxid TEXT NOT NULL,
  player_wxid TEXT NOT NULL,
  player_name TEXT NOT NULL DEFAULT '',
  player_avatar TEXT NOT NULL DEFAULT '',
  score REAL NOT NULL DEFAULT 0,
  total_bet REAL NOT NULL DEFAULT 0,
  total_win REAL NOT NULL DEFAULT 0,
  rounds INTEGER NOT NULL DEFAULT 0,
  is_admin INTEGER NOT NULL DEFAULT 0,
  is_draw_admin INTEGER NOT NULL DEFAULT 0,
  is_super_admin INTEGER NOT NULL DEFAULT 0,
  is_chief_admin INTEGER NOT NULL DEFAULT 0,
  agent_id TEXT NOT NULL DEFAULT '',
  agent_name TEXT NOT NULL DEFAULT '',
  total_up REAL NOT NULL DEFAULT 0,
  total_down REAL NOT NULL DEFAULT 0,
  bet_banned INTEGER NOT NULL DEFAULT 0,
  is_shill INTEGER NOT NULL DEFAULT 0,
  home_room TEXT NOT NULL DEFAULT '',
  lifetime_win REAL NOT NULL DEFAULT 0,
  lifetime_bet REAL NOT NULL DEFAULT 0,
  lifetime_rounds INTEGER NOT NULL DEFAULT 0,
  update_time INTEGER NOT NULL,
  UNIQUE(room_wxid, player_wxid)
);
-- A room's players by room alone: keyed with the score, every bet rewrote its
-- entry on each of the player's rows, and no list reads the score through it.
CREATE INDEX IF NOT EXISTS idx_game_players_room ON game_players(room_wxid);
-- A player's balance and totals are shared by all his rooms of one kind: every
-- bet, settlement and transfer looks his other rows up by his id alone.
CREATE INDEX IF NOT EXISTS idx_game_players_player ON game_players(player_wxid);

CREATE TABLE IF NOT EXISTS game_score_records (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  room_wxid TEXT NOT NULL,
  operator_wxid TEXT NOT NULL DEFAULT '',
  operator_name TEXT NOT NULL DEFAULT '',
  target_wxid TEXT NOT NULL,
  target_name TEXT NOT NULL DEFAULT '',
  delta REAL NOT NULL,
  balance_after REAL NOT NULL DEFAULT 0,
  operator_balance_after REAL NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT '',
  create_time INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_score_records_room_time ON game_score_records(room_wxid, create_time DESC);
CREATE INDEX IF NOT EXISTS idx_score_records_target_time ON game_score_records(room_wxid, target_wxid, create_time DESC);
CREATE INDEX IF NOT EXISTS idx_score_records_operator_time ON game_score_records(room_wxid, operator_wxid, create_time DESC);

CREATE TABLE IF NOT EXISTS game_score_archive (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  src_id INTEGER NOT NULL,
  room_wxid TEXT NOT NULL,
  operator_wxid TEXT NOT NULL DEFAULT '',
  operator_name TEXT NOT NULL DEFAULT '',
  target_wxid TEXT NOT NULL,
  target_name TEXT NOT NULL DEFAULT '',
  delta REAL NOT NULL,
  balance_after REAL NOT NULL DEFAULT 0,
  operator_balance_after REAL NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT '',
  create_time INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_score_archive_src ON game_score_archive(src_id);
CREATE INDEX IF NOT EXISTS idx_score_archive_room_time ON game_score_archive(room_wxid, create_time DESC);
CREATE INDEX IF NOT EXISTS idx_score_archive_target_time ON game_score_archive(room_wxid, target_wxid, create_time DESC);
CREATE INDEX IF NOT EXISTS idx_score_archive_target ON game_score_archive(target_wxid);

CREATE TRIGGER IF NOT EXISTS trg_score_records_archive
AFTER INSERT ON game_score_records
FOR EACH ROW
BEGIN
  INSERT OR IGNORE INTO game_score_archive(
    src_id, room_wxid, operator_wxid, operator_name, target_wxid, target_name,
    delta, balance_after, operator_balance_after, source, create_time)
  VALUES(
    NEW.id, NEW.room_wxid, NEW.operator_wxid, NEW.operator_name, NEW.target_wxid, NEW.target_name,
    NEW.delta, NEW.balance_after, NEW.operator_balance_after, NEW.source, NEW.create_time);
END;

CREATE TABLE IF NOT EXISTS game_win_archive (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  room_wxid TEXT NOT NULL,
  round_no INTEGER NOT NULL,
  display_issue INTEGER NOT NULL DEFAULT 0,
  player_wxid TEXT NOT NULL,
  player_name TEXT NOT NULL DEFAULT '',
  direction TEXT NOT NULL DEFAULT '',
  bet_amount REAL NOT NULL DEFAULT 0,
  won INTEGER NOT NULL DEFAULT 0,
  delta REAL NOT NULL,
  rake REAL NOT NULL DEFAULT 0,
  balance_after REAL NOT NULL DEFAULT 0,
  draw_code TEXT NOT NULL DEFAULT '',
  win_dir TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT 'settle',
  create_time INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_win_archive_uniq ON game_win_archive(room_wxid, round_no, player_wxid, kind, create_time);
CREATE INDEX IF NOT EXISTS idx_win_archive_room_time ON game_win_archive(room_wxid, create_time DESC);
CREATE INDEX IF NOT EXISTS idx_win_archive_player ON game_win_archive(room_wxid, player_wxid, create_time DESC);

CREATE TABLE IF NOT EXISTS game_bets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  room_wxid TEXT NOT NULL,
  round_no INTEGER NOT NULL,
  player_wxid TEXT NOT NULL,
  player_name TEXT NOT NULL DEFAULT '',
  direction TEXT NOT NULL DEFAULT '',
  amount REAL NOT NULL,
  source_room TEXT NOT NULL DEFAULT '',
  create_time INTEGER NOT NULL,
  UNIQUE(room_wxid, round_no, player_wxid, direction, source_room)
);
CREATE INDEX IF NOT EXISTS idx_game_bets_round ON game_bets(room_wxid, round_no, create_time ASC);

CREATE TABLE IF NOT EXISTS game_bet_entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  room_wxid TEXT NOT NULL,
  round_no INTEGER NOT NULL,
  player_wxid TEXT NOT NULL,
  player_name TEXT NOT NULL DEFAULT '',
  direction TEXT NOT NULL DEFAULT '',
  amount REAL NOT NULL,
  msg_id TEXT NOT NULL DEFAULT '',
  new_msg_id TEXT NOT NULL DEFAULT '',
  cancelled INTEGER NOT NULL DEFAULT 0,
  create_time INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_game_bet_entries_round ON game_bet_entries(room_wxid, round_no, player_wxid, create_time ASC);
-- The settlement's prune of the records older than their keep: it visits
-- only those, not every record the room still keeps.
CREATE INDEX IF NOT EXISTS idx_game_bet_entries_room_time ON game_bet_entries(room_wxid, create_time);
-- A message is taken once in a room, whatever the round: the keys hold no
-- round. (Older files keyed it by round as well; the migrations rebuild them.)
CREATE UNIQUE INDEX IF NOT EXISTS idx_game_bet_entries_msg_id ON game_bet_entries(room_wxid, player_wxid, msg_id) WHERE msg_id <> '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_game_bet_entries_new_msg_id ON game_bet_entries(room_wxid, player_wxid, new_msg_id) WHERE new_msg_id <> '';

CREATE TABLE IF NOT EXISTS game_rounds (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  room_wxid TEXT NOT NULL,
  round_no INTEGER NOT NULL,
  red_packet_id INTEGER NOT NULL DEFAULT 0,
  banker_wxid TEXT NOT NULL DEFAULT '',
  banker_name TEXT NOT NULL DEFAULT '',
  banker_amount REAL NOT NULL DEFAULT 0,
  banker_digits TEXT NOT NULL DEFAULT '',
  banker_hand TEXT NOT NULL DEFAULT '',
  detail_json TEXT NOT NULL DEFAULT '',
  session_no INTEGER NOT NULL DEFAULT 1,
  display_issue INTEGER NOT NULL DEFAULT 0,
  create_time INTEGER NOT NULL,
  UNIQUE(room_wxid, round_no)
);
CREATE INDEX IF NOT EXISTS idx_game_rounds_room ON game_rounds(room_wxid, create_time DESC);

CREATE TABLE IF NOT EXISTS lottery_draws (
  lot_code INTEGER NOT NULL DEFAULT 0,
  issue INTEGER NOT NULL,
  code TEXT NOT NULL DEFAULT '',
  first_num INTEGER NOT NULL DEFAULT 0,
  sum_num INTEGER NOT NULL DEFAULT 0,
  direction TEXT NOT NULL DEFAULT '',
  draw_time TEXT NOT NULL DEFAULT '',
  create_time INTEGER NOT NULL,
  PRIMARY KEY(lot_code, issue)
);

)SQL";

// Files written by earlier releases may still point orsk_base_url at a former
// built-in relay address; this installation never shipped one, so there is no
// address to reset here.

}  // namespace zelk
