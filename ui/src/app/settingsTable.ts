import type { AppSettings } from '../logic/records'
import { kTrendGrid } from '../logic/roundRules'

// The page's table of the operator settings: every key the page knows, with
// what it shows until get_settings has answered. Nothing here is ever
// stored: a save sends the operator's edits over the settings as read.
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
