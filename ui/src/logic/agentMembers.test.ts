import { describe, expect, it } from 'vitest'
import { agentMembersEmptyText, memberSums, shownMembers, type AgentSort } from './agentMembers'
import { member } from './testFixtures'

describe('agent members', () => {
  const members = [
    member('u1', { player_name: 'Alice', up_by_agent: 100, down_by_agent: 0, score: 5, total_win: -10, last_time: 30 }),
    member('u2', { player_name: 'Bob', up_by_agent: 50, down_by_agent: 80, score: 9, total_win: 20, last_time: 0 }),
    member('u3', { player_name: 'Carol', up_by_agent: 200, down_by_agent: 100, score: 5, total_win: 20, last_time: 30 }),
  ]

  it.each<[AgentSort, string[]]>([
    ['recent', ['u1', 'u3', 'u2']],
    ['net', ['u1', 'u3', 'u2']],
    ['balance', ['u2', 'u1', 'u3']],
    ['win', ['u2', 'u3', 'u1']],
  ])('sort %s keeps ties in list order', (sort, ids) => {
    expect(shownMembers(members, '', sort).map((m) => m.player_wxid)).toEqual(ids)
  })

  it('searches name or id and sums only the shown members', () => {
    const shown = shownMembers(members, ' ALI ', 'recent')
    expect(shown.map((m) => m.player_wxid)).toEqual(['u1'])
    expect(shownMembers(members, 'U3', 'recent').map((m) => m.player_wxid)).toEqual(['u3'])
    expect(memberSums(members)).toEqual({ up: 350, down: 180, balance: 19, bet: 0, win: 30 })
  })

  it('tells an empty downline from an empty search', () => {
    expect(agentMembersEmptyText('zz')).toBe('没有匹配的名下玩家')
    expect(agentMembersEmptyText('')).toBe('名下还没有人（在后台绑定后，点「刷新群成员」同步下来）')
  })
})
