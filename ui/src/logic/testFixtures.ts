// Whole records for the tests of this folder: every field at a plain value,
// so a test states only the fields its case is about. The game config and
// the lottery start from what the page shows before the program answers.
import { fallbackLottery } from '../app/fallbacks'
import { defaultGameConfig } from '../app/gameConfigTable'
import { kUnjudgedDraw } from './drawFigures'
import type {
  AgentMemberStat,
  AgentTreeMemberStat,
  GameBet,
  GameConfig,
  GamePlayer,
  LotteryDraw,
  LotteryState,
  MonitorRoom,
  ScoreRecord,
} from './records'

export function config(over: Partial<GameConfig> = {}): GameConfig {
  return { ...defaultGameConfig('g1'), ...over }
}

// A lottery with a three-minute interval, so that countdowns have one.
export function lottery(over: Partial<LotteryState> = {}): LotteryState {
  return { ...fallbackLottery, frequency_sec: 180, ...over }
}

export function draw(over: Partial<LotteryDraw> = {}): LotteryDraw {
  return { ...kUnjudgedDraw, ...over }
}

export function room(over: Partial<MonitorRoom> = {}): MonitorRoom {
  return {
    id: 1,
    room_wxid: 'g1',
    room_name: '',
    room_avatar: '',
    enabled: true,
    remark: '',
    create_time: 0,
    update_time: 0,
    message_count: 0,
    last_message_time: 0,
    ...over,
  }
}

export function bet(player: string, direction: string, amount: number, over: Partial<GameBet> = {}): GameBet {
  return {
    id: 0,
    room_wxid: 'g1',
    round_no: 1,
    player_wxid: player,
    player_name: player,
    direction,
    amount,
    source_room: '',
    create_time: 0,
    ...over,
  }
}

export function player(id: string, over: Partial<GamePlayer> = {}): GamePlayer {
  return {
    id: 0,
    room_wxid: 'g1',
    player_wxid: id,
    player_name: id,
    player_avatar: '',
    score: 0,
    total_bet: 0,
    total_win: 0,
    rounds: 0,
    is_admin: false,
    is_draw_admin: false,
    is_super_admin: false,
    total_up: 0,
    total_down: 0,
    bet_banned: false,
    is_chief_admin: false,
    is_shill: false,
    agent_id: '',
    agent_name: '',
    home_room: '',
    update_time: 0,
    ...over,
  }
}

export function scoreRecord(over: Partial<ScoreRecord> = {}): ScoreRecord {
  return {
    id: 0,
    room_wxid: 'g1',
    operator_wxid: 'super_admin',
    operator_name: '',
    target_wxid: 'p1',
    target_name: '',
    delta: 0,
    balance_after: 0,
    operator_balance_after: 0,
    source: '后台',
    create_time: 0,
    ...over,
  }
}

export function member(id: string, over: Partial<AgentMemberStat> = {}): AgentMemberStat {
  return {
    player_wxid: id,
    player_name: id,
    up_by_agent: 0,
    down_by_agent: 0,
    op_count: 0,
    last_time: 0,
    score: 0,
    total_bet: 0,
    total_win: 0,
    rounds: 0,
    total_up: 0,
    total_down: 0,
    bet_banned: false,
    is_admin: false,
    ...over,
  }
}

export function treeLine(id: string, branch: string, depth: number, over: Partial<AgentTreeMemberStat> = {}): AgentTreeMemberStat {
  return {
    player_wxid: id,
    player_name: id,
    branch_wxid: branch,
    branch_name: branch,
    depth,
    score: 0,
    total_bet: 0,
    total_win: 0,
    rounds: 0,
    total_up: 0,
    total_down: 0,
    bet_banned: false,
    is_admin: false,
    is_super_admin: false,
    is_chief_admin: false,
    ...over,
  }
}
