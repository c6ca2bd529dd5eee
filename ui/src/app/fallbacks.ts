import type { BotStatus, DetectedPaths, LotteryState, MonitorStats } from '../logic/records'

// What the page shows until the program has answered (and after some
// failures). The settings' and a room configuration's fallbacks are in
// settingsTable.ts and gameConfigTable.ts.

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
  sends_unanswered_since: 0,
}

export const fallbackStats: MonitorStats = { room_count: 0, enabled_room_count: 0, raw_log_count: 0, today_log_count: 0 }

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
