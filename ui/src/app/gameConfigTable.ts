import type { GameConfig } from '../logic/records'
import { kDefaultOdds, kFallbackLockLeadSecs } from '../logic/roundRules'

// The page's table of a room's game configuration: every field the page
// knows, with the figures it shows only while get_game_config has not
// answered for the room. They are never stored: a change is built on the
// configuration the program answered.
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
