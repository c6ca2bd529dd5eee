// Whole records for the tests of this folder: every field at a plain value,
// so a test states only the fields its case is about.
import type {
  AgentMemberStat,
  AgentTreeMemberStat,
  GameBet,
  GameConfig,
  GamePlayer,
  LotteryState,
  MonitorRoom,
  ScoreRecord,
} from './records'

export function config(over: Partial<GameConfig> = {}): GameConfig {
  return {
    room_wxid: 'g1',
    enabled: false,
    current_issue: 0,
    odds: 2,
    bet_min: 200,
    bet_max: 1000,
    rake_threshold: 0,
    rake_rate: 0.05,
    dan_words: '单,蛋,丹',
    shuang_words: '双,霜',
    lock_before_sec: 40,
    betting_locked: false,
    bill_start_time: 0,
    mode: 'lottery',
    session_no: 1,
    session_base: 0,
    sum_mode: false,
    linked_room: '',
    ...over,
  }
}

export function lottery(over: Partial<LotteryState> = {}): LotteryState {
  return {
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
    frequency_sec: 180,
    ...over,
  }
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
