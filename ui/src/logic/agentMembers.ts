import { fixed2, sumOf } from './amounts'
import type { AgentMemberStat, GamePlayer } from './records'

export type AgentSort = 'recent' | 'net' | 'balance' | 'win'

export const agentSortOptions: ReadonlyArray<{ value: AgentSort; label: string }> = [
  { value: 'recent', label: '按最近操作' },
  { value: 'net', label: '按净给出' },
  { value: 'balance', label: '按玩家余额' },
  { value: 'win', label: '按玩家输赢' },
]

const kSortKey: Readonly<Record<AgentSort, (m: AgentMemberStat) => number>> = {
  recent: (m) => m.last_time,
  net: (m) => m.up_by_agent - m.down_by_agent,
  balance: (m) => m.score,
  win: (m) => m.total_win,
}

// The members the dialog lists: matching the search by name or id, largest
// key first; equal keys keep the store's order (the sort is stable).
export function shownMembers(members: readonly AgentMemberStat[], search: string, sort: AgentSort): AgentMemberStat[] {
  const q = search.trim().toLowerCase()
  const matching =
    q === ''
      ? [...members]
      : members.filter((m) => m.player_name.toLowerCase().includes(q) || m.player_wxid.toLowerCase().includes(q))
  const key = kSortKey[sort]
  return matching.sort((x, y) => key(y) - key(x))
}

export interface MemberSums {
  up: number
  down: number
  balance: number
  bet: number
  win: number
}

export function memberSums(shown: readonly AgentMemberStat[]): MemberSums {
  return {
    up: sumOf(shown, (m) => m.up_by_agent),
    down: sumOf(shown, (m) => m.down_by_agent),
    balance: sumOf(shown, (m) => m.score),
    bet: sumOf(shown, (m) => m.total_bet),
    win: sumOf(shown, (m) => m.total_win),
  }
}

// Only super admins and chiefs have a downline worth a branch sheet.
export function wantsAgentTree(agent: GamePlayer): boolean {
  return agent.is_super_admin || agent.is_chief_admin
}

export function agentHeadLine(agent: GamePlayer, shownCount: number, filterLabel: string): string {
  return `本人余额 ${fixed2(agent.score)} · 名下 ${shownCount} 人 · ${filterLabel}`
}

export function agentMembersEmptyText(search: string): string {
  return search !== '' ? '没有匹配的名下玩家' : '名下还没有人（在后台绑定后，点「刷新群成员」同步下来）'
}
