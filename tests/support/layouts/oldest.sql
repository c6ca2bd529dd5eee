-- A file as an early release left it: no archives, no trigger, no message
-- log, no bet entries; draws keyed by issue alone; open bets without
-- direction or source room; players without roles, agents, home rooms or
-- lifetime figures; game configurations with only a few settings.
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
INSERT INTO settings(key, value) VALUES ('monitor_enabled', 'false'), ('bot_account', 'bot-1');

CREATE TABLE game_configs (
  room_wxid TEXT PRIMARY KEY,
  enabled INTEGER NOT NULL DEFAULT 0,
  current_issue INTEGER NOT NULL DEFAULT 0,
  odds REAL NOT NULL DEFAULT 2.0,
  lock_before_sec INTEGER NOT NULL DEFAULT 40,
  update_time INTEGER NOT NULL
);
INSERT INTO game_configs(room_wxid, enabled, current_issue, odds, lock_before_sec, update_time) VALUES
  ('r1@chatroom', 1, 3001, 1.95, 30, 1000),
  ('r2@chatroom', 0, 0, 2.0, 35, 1001);

CREATE TABLE game_players (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  room_wxid TEXT NOT NULL,
  player_wxid TEXT NOT NULL,
  player_name TEXT NOT NULL DEFAULT '',
  score REAL NOT NULL DEFAULT 0,
  total_bet REAL NOT NULL DEFAULT 0,
  total_win REAL NOT NULL DEFAULT 0,
  rounds INTEGER NOT NULL DEFAULT 0,
  update_time INTEGER NOT NULL,
  UNIQUE(room_wxid, player_wxid)
);
-- p1 plays in both rooms; his row in r2 changed last.
INSERT INTO game_players(id, room_wxid, player_wxid, player_name, score, total_bet, total_win, rounds, update_time)
VALUES
  (1, 'r1@chatroom', 'p1', '阿一', 120.5, 300, 45.5, 6, 1100),
  (2, 'r1@chatroom', 'p2', 'Bee', 80, 100, -20, 2, 1200),
  (3, 'r2@chatroom', 'p1', '阿一', 400, 500, 90, 9, 1300);

CREATE TABLE game_score_records (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  room_wxid TEXT NOT NULL,
  operator_wxid TEXT NOT NULL DEFAULT '',
  operator_name TEXT NOT NULL DEFAULT '',
  target_wxid TEXT NOT NULL,
  target_name TEXT NOT NULL DEFAULT '',
  delta REAL NOT NULL,
  balance_after REAL NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT '',
  create_time INTEGER NOT NULL
);
INSERT INTO game_score_records(id, room_wxid, operator_wxid, operator_name, target_wxid, target_name, delta,
                               balance_after, source, create_time) VALUES
  (4, 'r1@chatroom', 'op', 'Op', 'p1', '阿一', 100, 100, 'admin', 900),
  (5, 'r1@chatroom', 'op', 'Op', 'p2', 'Bee', -20, 80, 'admin', 950);

-- Bets 1, 2, 4..6 and 8, 9 were settled and deleted.
CREATE TABLE game_bets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  room_wxid TEXT NOT NULL,
  round_no INTEGER NOT NULL,
  player_wxid TEXT NOT NULL,
  player_name TEXT NOT NULL DEFAULT '',
  amount REAL NOT NULL,
  create_time INTEGER NOT NULL
);
INSERT INTO game_bets(id, room_wxid, round_no, player_wxid, player_name, amount, create_time) VALUES
  (3, 'r1@chatroom', 3001, 'p1', '阿一', 50, 1400),
  (7, 'r1@chatroom', 3001, 'p2', 'Bee', 20, 1401),
  (9, 'r1@chatroom', 3000, 'p2', 'Bee', 10, 1300);
DELETE FROM game_bets WHERE id=9;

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
  create_time INTEGER NOT NULL,
  UNIQUE(room_wxid, round_no)
);
-- Round 3000: p2 bet twice (both lost), p1 once (won). Round 2999 was stored
-- without details.
INSERT INTO game_rounds(room_wxid, round_no, banker_amount, banker_digits, banker_hand, detail_json, create_time)
VALUES
  ('r1@chatroom', 3000, 3, '3,1,4', '单', '{
  "code": "3,1,4",
  "results": [
    {"bet": 10.0, "delta": -10.0, "direction": "双", "player_name": "Bee", "player_wxid": "p2", "rake": 0.0, "remaining_score": 90.0, "won": false},
    {"bet": 100, "delta": 95.0, "direction": "单", "player_name": "阿一", "player_wxid": "p1", "rake": 5.0, "remaining_score": 215.5, "won": true},
    {"bet": 10.0, "delta": -10.0, "direction": "小", "player_name": "Bee", "player_wxid": "p2", "rake": 0.0, "remaining_score": 80.0, "won": false}
  ],
  "win_direction": "单"
}', 1350),
  ('r1@chatroom', 2999, 8, '8,0,1', '双', '', 1250);

CREATE TABLE lottery_draws (
  issue INTEGER PRIMARY KEY,
  code TEXT NOT NULL DEFAULT '',
  first_num INTEGER NOT NULL DEFAULT 0,
  sum_num INTEGER NOT NULL DEFAULT 0,
  direction TEXT NOT NULL DEFAULT '',
  draw_time TEXT NOT NULL DEFAULT '',
  create_time INTEGER NOT NULL
);
INSERT INTO lottery_draws(issue, code, first_num, sum_num, direction, draw_time, create_time) VALUES
  (2999, '8,0,1', 8, 9, '双', '2024-05-01 10:00:00', 1240),
  (3000, '3,1,4', 3, 8, '单', '2024-05-01 10:05:00', 1340);
