-- A file as a later release left it: archives and the trigger exist, open
-- bets know their direction and source room, draws are keyed by lottery
-- code, the lock-lead change already ran; players still lack home rooms and
-- lifetime figures, game configurations the link, rounds the shown issue.
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
INSERT INTO settings(key, value) VALUES ('migration_lock_before_sec_40', 'true');

CREATE TABLE game_configs (
  room_wxid TEXT PRIMARY KEY,
  enabled INTEGER NOT NULL DEFAULT 0,
  current_issue INTEGER NOT NULL DEFAULT 0,
  odds REAL NOT NULL DEFAULT 2.0,
  bet_min REAL NOT NULL DEFAULT 0,
  bet_max REAL NOT NULL DEFAULT 0,
  rake_threshold REAL NOT NULL DEFAULT 0,
  rake_rate REAL NOT NULL DEFAULT 0.05,
  dan_words TEXT NOT NULL DEFAULT '单,蛋,丹',
  shuang_words TEXT NOT NULL DEFAULT '双,霜',
  lock_before_sec INTEGER NOT NULL DEFAULT 40,
  betting_locked INTEGER NOT NULL DEFAULT 0,
  bill_start_time INTEGER NOT NULL DEFAULT 0,
  mode TEXT NOT NULL DEFAULT 'lottery',
  session_no INTEGER NOT NULL DEFAULT 1,
  session_base INTEGER NOT NULL DEFAULT 0,
  sum_mode INTEGER NOT NULL DEFAULT 0,
  update_time INTEGER NOT NULL
);
-- The operator chose 30 seconds after the change to 40 had run.
INSERT INTO game_configs(room_wxid, enabled, current_issue, lock_before_sec, update_time) VALUES
  ('g1', 1, 700, 30, 2000),
  ('g1#dice', 0, 1, 40, 2000);

CREATE TABLE game_players (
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
  agent_id TEXT NOT NULL DEFAULT '',
  agent_name TEXT NOT NULL DEFAULT '',
  is_chief_admin INTEGER NOT NULL DEFAULT 0,
  is_super_admin INTEGER NOT NULL DEFAULT 0,
  total_up REAL NOT NULL DEFAULT 0,
  total_down REAL NOT NULL DEFAULT 0,
  bet_banned INTEGER NOT NULL DEFAULT 0,
  is_shill INTEGER NOT NULL DEFAULT 0,
  update_time INTEGER NOT NULL,
  UNIQUE(room_wxid, player_wxid)
);
CREATE INDEX idx_game_players_room ON game_players(room_wxid, score DESC);
INSERT INTO game_players(room_wxid, player_wxid, player_name, score, total_bet, total_win, rounds, is_admin,
                         update_time) VALUES
  ('g1', 'q1', 'Quinn', 60, 40, 10, 4, 1, 2100),
  ('g1', 'q2', 'Rae', 5, 0, 0, 0, 0, 2100),
  ('g1', 'q3', 'Sol', 0, 0, 0, 0, 0, 2100);

CREATE TABLE game_score_records (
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
CREATE TABLE game_score_archive (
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
CREATE UNIQUE INDEX idx_score_archive_src ON game_score_archive(src_id);
-- Record 1 was written before the trigger existed; record 2 after, archived
-- by it; record 3 was archived and then removed by a bill's close.
INSERT INTO game_score_records(id, room_wxid, operator_wxid, target_wxid, delta, balance_after,
                               operator_balance_after, source, create_time) VALUES
  (1, 'g1', 'q1', 'q2', 5, 5, 55, 'transfer', 1900),
  (2, 'g1', 'q1', 'q3', 1, 1, 54, 'transfer', 1950);
INSERT INTO game_score_archive(src_id, room_wxid, operator_wxid, target_wxid, delta, balance_after,
                               operator_balance_after, source, create_time) VALUES
  (2, 'g1', 'q1', 'q3', 1, 1, 54, 'transfer', 1950),
  (3, 'g1', 'q1', 'q3', -1, 0, 55, 'transfer', 1960);

CREATE TABLE game_win_archive (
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
CREATE UNIQUE INDEX idx_win_archive_uniq ON game_win_archive(room_wxid, round_no, player_wxid, kind, create_time);
-- Round 698 was archived by its settlement: q1's two bets in one row.
INSERT INTO game_win_archive(room_wxid, round_no, display_issue, player_wxid, player_name, direction, bet_amount,
                             won, delta, rake, balance_after, draw_code, win_dir, kind, create_time) VALUES
  ('g1', 698, 0, 'q1', 'Quinn', '单,大', 20, 1, -0.5, 0.5, 60, '7,2,2', '单', 'settle', 1800);

CREATE TABLE game_bets (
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
-- q1 bets into g1 from two groups; q2's bet has no source room.
INSERT INTO game_bets(room_wxid, round_no, player_wxid, player_name, direction, amount, source_room, create_time)
VALUES
  ('g1', 700, 'q1', 'Quinn', '单', 10, 'h1', 2200),
  ('g1', 700, 'q1', 'Quinn', '双', 10, 'h2', 2201),
  ('g1', 700, 'q1', 'Quinn', '大', 10, 'h1', 2202),
  ('g1', 700, 'q2', 'Rae', '单', 5, '', 2203);

CREATE TABLE game_rounds (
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
  create_time INTEGER NOT NULL,
  UNIQUE(room_wxid, round_no)
);
INSERT INTO game_rounds(room_wxid, round_no, banker_amount, banker_digits, banker_hand, detail_json, session_no,
                        create_time) VALUES
  ('g1', 698, 7, '7,2,2', '单', '{"code": "7,2,2", "results": [
     {"bet": 10.0, "delta": 9.5, "direction": "单", "player_name": "Quinn", "player_wxid": "q1", "rake": 0.5, "remaining_score": 69.5, "won": true},
     {"bet": 10.0, "delta": -10.0, "direction": "大", "player_name": "Quinn", "player_wxid": "q1", "rake": 0.0, "remaining_score": 60.0, "won": false}
   ], "win_direction": "单"}', 1, 1800),
  ('g1', 699, 4, '4,4,0', '双', '{"code": "4,4,0", "results": [
     {"bet": 5.0, "delta": 4.75, "direction": "双", "player_name": "Rae", "player_wxid": "q2", "rake": 0.25, "remaining_score": 9.75, "won": true}
   ], "win_direction": "双"}', 1, 1850);

CREATE TABLE lottery_draws (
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
INSERT INTO lottery_draws(lot_code, issue, code, first_num, sum_num, direction, draw_time, create_time) VALUES
  (1060, 699, '4,4,0', 4, 8, '双', '2024-06-01 09:00:00', 1840),
  (2001, 699, '1,1,1', 1, 3, '单', '2024-06-01 09:00:00', 1841);
