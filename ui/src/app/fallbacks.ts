import type { AppSettings, BotStatus, DetectedPaths, GameConfig, LotteryState, MonitorStats } from '../logic/records'
import { kDefaultOdds, kFallbackLockLeadSecs, kTrendGrid } from '../logic/roundRules'

// What the page shows until the program has answered (and after some
// failures). The game figures are the page's own; they show only while
// get_game_config has not answered for the room.

export const fallbackStatus: BotStatus = {
  state: 'idle',
  api_port: 0,
  listen_port: 0,
  callback_url: '',
  injected_pid: 0,
  logged_in_wxid: '',
  nickname: '',
  head_url: '',
  wx_account: '',
  signature: '',
  city: '',
  province: '',
  country: '',
  sex: '',
  phone: '',
  connected: false,
}

export const fallbackStats: MonitorStats = { room_count: 0, enabled_room_count: 0, raw_log_count: 0, today_log_count: 0 }

export const fallbackSettings: AppSettings = {
  monitor_enabled: true,
  raw_log_retention_days: 7,
  raw_log_max_count: 5000,
  raw_log_max_json_chars: 20000,
  only_monitor_enabled_rooms: true,
  orsk_base_url: 'http://127.0.0.1:8777',
  orsk_client_id: 1,
  callback_port: 9000,
  callback_tcp_port: 9801,
  recv_mode: 'tcp',
  bot_account: '',
  bot_password: '',
  webhook_enabled: false,
  webhook_url: '',
  blocked_senders: '',
  img_new_round: '',
  img_bet_ok: '',
  img_lock: '',
  img_prelock: '',
  send_images: true,
  trend_cols: kTrendGrid.cols.fallback,
  trend_rows: kTrendGrid.rows.fallback,
  special_rate: 0.085,
  bill_as_image: false,
}

export const fallbackPaths: DetectedPaths = { marlo_path: '', dll_path: '', api_mapping_path: '', db_path: '' }

export const fallbackLottery: LotteryState = {
  lot_name: '澳门幸运5',
  server_time: '',
  pre_draw_issue: 0,
  pre_draw_code: '',
  pre_draw_time: '',
  first_num: 0,
  sum_num: 0,
  draw_issue: 0,
  draw_time: '',
  server_time_offset_ms: 0,
  frequency_sec: 0,
}

export function defaultGameConfig(roomWxid = ''): GameConfig {
  return {
    room_wxid: roomWxid,
    enabled: false,
    current_issue: 0,
    odds: kDefaultOdds,
    bet_min: 200,
    bet_max: 1000,
    rake_threshold: 0,
    rake_rate: 0.05,
    dan_words: '单,蛋,丹',
    shuang_words: '双,霜',
    lock_before_sec: kFallbackLockLeadSecs,
    betting_locked: false,
    bill_start_time: 0,
    mode: 'lottery',
    session_no: 1,
    session_base: 0,
    sum_mode: false,
    linked_room: '',
  }
}
