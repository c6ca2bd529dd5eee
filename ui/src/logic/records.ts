// The records the program answers the page with, under the keys it writes
// (snake_case, every key always present). Doubles that were not finite arrive
// as null, which the page never expects in practice; the types say number.
// Times are unix seconds unless a field says otherwise.

export type PlayKind = '单双' | '大小' | '混合'

// Directions a bet or a result line can carry: the four direction words of
// the round's rules (roundRules.ts, which builds on these records;
// records.test.ts holds the two to the same words).
export type Direction = '单' | '双' | '大' | '小'

export interface BotStatus {
  state: string // "idle", "listening", "injected", "logged_in"
  api_port: number
  listen_port: number
  callback_url: string
  injected_pid: number
  logged_in_wxid: string
  nickname: string
  head_url: string
  wx_account: string
  signature: string
  city: string
  province: string
  country: string
  sex: string
  phone: string
  connected: boolean
  // Since when (unix seconds) the chat client leaves the bot's sends
  // unanswered; 0 (or absent, from an older program) while they are answered.
  sends_unanswered_since?: number
}

export interface AppSettings {
  monitor_enabled: boolean
  raw_log_retention_days: number
  raw_log_max_count: number
  raw_log_max_json_chars: number
  only_monitor_enabled_rooms: boolean
  orsk_base_url: string
  orsk_client_id: number
  callback_port: number
  callback_tcp_port: number
  recv_mode: string
  bot_account: string
  bot_password: string
  webhook_enabled: boolean
  webhook_url: string
  blocked_senders: string
  img_new_round: string
  img_bet_ok: string
  img_lock: string
  img_prelock: string
  send_images: boolean
  trend_cols: number
  trend_rows: number
  special_rate: number
  bill_as_image: boolean
}

export interface GameConfig {
  room_wxid: string
  enabled: boolean
  current_issue: number
  odds: number
  bet_min: number
  bet_max: number
  rake_threshold: number
  rake_rate: number
  dan_words: string
  shuang_words: string
  lock_before_sec: number
  betting_locked: boolean
  bill_start_time: number
  mode: string // "lottery" or "dice"
  session_no: number
  session_base: number
  sum_mode: boolean
  linked_room: string
}

export interface MonitorRoom {
  id: number
  room_wxid: string
  room_name: string
  room_avatar: string
  enabled: boolean
  remark: string
  create_time: number
  update_time: number
  message_count: number
  last_message_time: number
}

export interface LotteryState {
  lot_name: string
  server_time: string
  pre_draw_issue: number
  pre_draw_code: string
  pre_draw_time: string
  first_num: number
  sum_num: number
  draw_issue: number
  draw_time: string // "YYYY-MM-DD HH:MM:SS" local time, or ""
  server_time_offset_ms: number
  frequency_sec: number
}

export interface LotteryDraw {
  issue: number
  code: string
  first_num: number
  sum_num: number
  direction: string // the parity word of first_num
  draw_time: string
  create_time: number
  // The program's verdicts: parity word of sum_num, size words of first_num and sum_num.
  sum_direction: string
  first_size: string
  sum_size: string
}

export interface GameBet {
  id: number
  room_wxid: string
  round_no: number
  player_wxid: string
  player_name: string
  direction: string
  amount: number
  source_room: string
  create_time: number
}

export interface GameRound {
  id: number
  room_wxid: string
  round_no: number
  red_packet_id: number
  banker_wxid: string
  banker_name: string
  banker_amount: number
  banker_digits: string
  banker_hand: string
  detail_json: string
  create_time: number
  session_no: number
  display_issue: number
}

export interface GamePlayer {
  id: number
  room_wxid: string
  player_wxid: string
  player_name: string
  player_avatar: string
  score: number
  total_bet: number
  total_win: number
  rounds: number
  is_admin: boolean
  is_draw_admin: boolean
  is_super_admin: boolean
  total_up: number
  total_down: number
  bet_banned: boolean
  is_chief_admin: boolean
  is_shill: boolean
  agent_id: string
  agent_name: string
  home_room: string // comma-separated room ids
  update_time: number
}

export interface RawMessageLog {
  id: number
  event_type: number
  msg_type: number
  is_group: boolean
  room_wxid: string
  room_name: string
  room_avatar: string
  sender_wxid: string
  sender_name: string
  raw_content: string
  text_content: string
  raw_json: string
  create_time: number
}

export interface ScoreRecord {
  id: number
  room_wxid: string
  operator_wxid: string // an admin's player id, or "super_admin"
  operator_name: string
  target_wxid: string
  target_name: string
  delta: number
  balance_after: number
  operator_balance_after: number
  source: string
  create_time: number
}

export interface WinArchiveEntry {
  id: number
  room_wxid: string
  round_no: number
  display_issue: number
  player_wxid: string
  player_name: string
  direction: string
  bet_amount: number
  won: boolean
  delta: number
  rake: number
  balance_after: number
  draw_code: string
  win_dir: string
  kind: string // "settle" or "resettle"
  create_time: number
}

export interface AgentMemberStat {
  player_wxid: string
  player_name: string
  up_by_agent: number
  down_by_agent: number
  op_count: number
  last_time: number
  score: number
  total_bet: number
  total_win: number
  rounds: number
  total_up: number
  total_down: number
  bet_banned: boolean
  is_admin: boolean
}

export interface AgentTreeMemberStat {
  player_wxid: string
  player_name: string
  branch_wxid: string
  branch_name: string
  depth: number
  score: number
  total_bet: number
  total_win: number
  rounds: number
  total_up: number
  total_down: number
  bet_banned: boolean
  is_admin: boolean
  is_super_admin: boolean
  is_chief_admin: boolean
}

export interface PlayerBetRecord {
  issue: number
  direction: string
  bet: number
  delta: number
  remaining: number
  pending: boolean
  create_time: number
}

export interface PlayerLifetimeStat {
  player_wxid: string
  player_name: string
  score: number
  lifetime_win: number
  lifetime_bet: number
  lifetime_rounds: number
  archive_up: number
  archive_down: number
  archive_net: number
  archive_count: number
  win_rows: number
  win_sum: number
  last_adjust_time: number
}

export interface ScoreSummary {
  total_up: number
  total_down: number
  diff: number
}

export interface MonitorStats {
  room_count: number
  enabled_room_count: number
  raw_log_count: number
  today_log_count: number
}

export interface DetectedPaths {
  marlo_path: string
  dll_path: string
  api_mapping_path: string
  db_path: string
}

export interface BillExport {
  image_path: string
  excel_path: string
  round_count: number
}

export interface BillRound {
  issue: number
  win_direction: string
  code: string
  session_no: number
  display_issue: number
}

export interface BillPlayer {
  player_wxid: string
  player_name: string
  total_delta: number
  per_round: number[]
  total_bet: number
  total_rake: number
  total_haul: number
  balance: number
}

export interface BillSession {
  session_no: number
  rounds: BillRound[]
  players: BillPlayer[]
  total_bet: number
  total_rake: number
  total_haul: number
  total_delta: number
}

export interface BillSummary {
  room_wxid: string
  room_name: string
  start_time: number
  end_time: number
  rounds: BillRound[]
  players: BillPlayer[]
  per_round_rake: number[]
  total_bet: number
  total_rake: number
  total_delta: number
  total_hedge_rake: number
  total_haul: number
  sessions: BillSession[]
}
