import { fixed2, type Figure } from './amounts'
import type { GameBet, GamePlayer } from './records'

// The name the status line and the prompts use.
export function displayName(p: GamePlayer): string {
  return p.player_name || p.player_wxid
}

// Admins, super admins and chiefs: the players who move points for others.
export function isManager(p: GamePlayer): boolean {
  return p.is_admin || p.is_super_admin || p.is_chief_admin
}

// Case-insensitive search over name and id; a blank search keeps everyone.
export function filterPlayers(players: readonly GamePlayer[], search: string): GamePlayer[] {
  const q = search.trim().toLowerCase()
  if (q === '') return [...players]
  return players.filter((p) => `${p.player_name} ${p.player_wxid}`.toLowerCase().includes(q))
}

export interface RoleTag {
  text: string
  hover?: string
  tone?: 'danger' | 'warning'
}

export function roleTags(p: GamePlayer): RoleTag[] {
  const tags: RoleTag[] = []
  if (p.is_chief_admin) tags.push({ text: '总', hover: '总管（最高一级）' })
  if (p.is_super_admin) tags.push({ text: '超' })
  if (p.is_admin) tags.push({ text: '管' })
  if (p.is_draw_admin) tags.push({ text: '奖' })
  if (p.bet_banned) tags.push({ text: '禁投', hover: '已限制下注', tone: 'danger' })
  if (p.is_shill) tags.push({ text: '水', hover: '水军（流水不计入后台账单）', tone: 'warning' })
  return tags
}

export type HomeMark = '主' | '关' | '主关'

// Which of the linked pair each player plays from: the rooms recorded as his
// home and the rooms his current bets came from. Empty without a linked room.
export function homeMarks(
  players: readonly GamePlayer[],
  bets: readonly GameBet[],
  mainRoomId: string,
  linkedRoomId: string,
): Map<string, HomeMark> {
  const marks = new Map<string, string>()
  if (linkedRoomId === '') return new Map()
  const add = (playerId: string, roomId: string) => {
    const mark = roomId === mainRoomId ? '主' : roomId === linkedRoomId ? '关' : ''
    const held = marks.get(playerId) ?? ''
    if (mark !== '' && !held.includes(mark)) marks.set(playerId, held + mark)
  }
  for (const p of players) {
    for (const part of p.home_room.split(',')) add(p.player_wxid, part.trim())
  }
  // A bet without a source room was sent in the game room itself.
  for (const b of bets) add(b.player_wxid, b.source_room || mainRoomId)
  const out = new Map<string, HomeMark>()
  for (const [id, held] of marks) out.set(id, held.length > 1 ? '主关' : (held as HomeMark))
  return out
}

export const homeMarkColors: Readonly<Record<HomeMark, string>> = {
  主: '#3b6fd4',
  关: '#f0932b',
  主关: '#8a5cd4',
}

export function homeMarkHover(mark: HomeMark, mainName: string, linkedName: string): string {
  const where = mark === '主' ? mainName : mark === '关' ? linkedName : `两个群都在（${mainName} + ${linkedName}）`
  return `归属群：${where}`
}

export interface PlayerFigures {
  score: Figure
  totalUp: Figure
  totalDown: Figure
  totalBet: Figure
  totalWin: Figure
  rounds: Figure
}

// The grid's figures of one player; zeros are shown faint.
export function playerFigures(p: GamePlayer): PlayerFigures {
  return {
    score: { text: fixed2(p.score), tone: p.score < 0 ? 'tone-dan' : p.score === 0 ? 'is-zero' : '' },
    totalUp: { text: fixed2(p.total_up), tone: p.total_up > 0 ? 'tone-ok' : 'is-zero' },
    totalDown: { text: fixed2(p.total_down), tone: p.total_down > 0 ? 'tone-dan' : 'is-zero' },
    totalBet: { text: fixed2(p.total_bet), tone: p.total_bet === 0 ? 'is-zero' : '' },
    totalWin: {
      text: (p.total_win > 0 ? '+' : '') + fixed2(p.total_win),
      tone: p.total_win > 0 ? 'tone-ok' : p.total_win < 0 ? 'tone-dan' : 'is-zero',
    },
    rounds: { text: String(p.rounds), tone: p.rounds === 0 ? 'is-zero' : '' },
  }
}

export type PlayerMenuAction =
  | 'chief'
  | 'superAdmin'
  | 'admin'
  | 'agent'
  | 'betBan'
  | 'shill'
  | 'operatorLog'
  | 'betRecords'
  | 'reset'
  | 'delete'

export interface PlayerMenuItem {
  action: PlayerMenuAction
  label: string
  active: boolean
  hover?: string
  dividerBefore: boolean
  danger: boolean
}

function item(
  action: PlayerMenuAction,
  label: string,
  extra: Partial<Omit<PlayerMenuItem, 'action' | 'label'>> = {},
): PlayerMenuItem {
  return { action, label, active: false, dividerBefore: false, danger: false, ...extra }
}

// The row menu of a player, in display order. The role items switch the role
// to its opposite; the caller passes !active with the action.
export function playerMenuItems(p: GamePlayer): PlayerMenuItem[] {
  const agentLabel = p.agent_id !== '' ? `上级：${p.agent_name || p.agent_id}（改/解绑）` : '绑定上级'
  const items: PlayerMenuItem[] = [
    item('chief', p.is_chief_admin ? '取消总管' : '设为总管', {
      active: p.is_chief_admin,
      hover: '总管是最高一级（总管 > 超管 > 管理 > 玩家）。只能给比自己低的等级上下分，同级之间不行。总管的分由后台充值',
    }),
    item('superAdmin', p.is_super_admin ? '取消超级管理员' : '设为超级管理员', {
      active: p.is_super_admin,
      hover: '超管可给管理/玩家上下分，从超管自己余额转出、有余额限制；超管的分由后台充值',
    }),
    item('admin', p.is_admin ? '取消管理员' : '设为管理员', {
      active: p.is_admin,
      hover: '管理员可在群里@人上下分，从自己余额转出',
    }),
    item('agent', agentLabel, {
      active: p.agent_id !== '',
      hover: '手动设置该玩家归属的上级(管理)。Marlo 对接后上下级关系由人工维护。留空即解绑。',
    }),
    item('betBan', p.bet_banned ? '解除下注限制' : '限制下注', {
      active: p.bet_banned,
      hover: '只拦下注，上下分、查账、结算都不受影响',
      dividerBefore: true,
    }),
    item('shill', p.is_shill ? '取消水军' : '设为水军', {
      active: p.is_shill,
      hover: '水军：上下分/下注/结算/群里显示全部正常，但流水不计入后台账单统计',
    }),
  ]
  if (isManager(p)) items.push(item('operatorLog', 'TA给别人的明细', { hover: '查看该管理给别人上下分的明细' }))
  items.push(
    item('betRecords', '下注记录'),
    item('reset', '清零该玩家', {
      hover: '清零余额、上下分、流水、输赢和上下分记录',
      danger: true,
      dividerBefore: true,
    }),
    item('delete', '删除玩家', { danger: true }),
  )
  return items
}
