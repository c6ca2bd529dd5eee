import { describe, expect, it } from 'vitest'
import { activeMembers, agentBillTopLine, agentCopy, branchesByWin, branchesOf, grandTotals, ownSheet } from './agentBill'
import { member, player, treeLine } from './testFixtures'

const agent = player('boss', { player_name: '老板', score: 1000, total_up: 500, total_down: 200, total_bet: 10, total_win: -3 })

describe('agent bill from a tree', () => {
  // b2 has no head line; b1's head comes after one of its rows.
  const tree = [
    treeLine('x1', 'b1', 1, { branch_name: '一组', score: 10, total_bet: 100, total_win: 5 }),
    treeLine('b1', 'b1', 0, { branch_name: '一组', score: 20, total_up: 30, total_bet: 50, total_win: -5, is_admin: true }),
    treeLine('y1', 'b2', 1, { branch_name: '', player_name: '', score: -1.5, total_down: 2, total_win: 7 }),
    treeLine('y2', 'b2', 2, { branch_name: '二组', total_win: -7 }),
    treeLine('z1', 'b3', 0, { branch_name: '三组', total_win: 1 }),
  ]

  it('groups branches in first appearance, finds heads, and counts every line', () => {
    const branches = branchesOf(tree)
    expect(branches.map((b) => [b.id, b.name, b.head?.player_wxid ?? null, b.rows.map((r) => r.player_wxid), b.totals.count])).toEqual([
      ['b1', '一组', 'b1', ['x1'], 2],
      ['b2', 'b2', null, ['y1', 'y2'], 2],
      ['b3', '三组', null, ['z1'], 1],
    ])
    expect(grandTotals(branches)).toEqual({ score: 28.5, up: 30, down: 2, bet: 150, win: 1, count: 5 })
    expect(agentBillTopLine(branches, [])).toBe('旗下 3 个管理 · 共 5 人（当天有流水）')
  })

  it('shows branches by win with ties in tree order', () => {
    // b1 and b2 both win 0.
    expect(branchesByWin(branchesOf(tree)).map((b) => b.id)).toEqual(['b3', 'b1', 'b2'])
  })

  it('copies branches in tree order with subtotals and a grand total', () => {
    const { text, tip } = agentCopy(agent, [], tree)
    expect(text.split('\n')).toEqual([
      '管理\t昵称\t余额\t上分\t下分\t流水\t输赢',
      '一组\tx1\t10.00\t0.00\t0.00\t100.00\t5.00',
      '一组\tb1\t20.00\t30.00\t0.00\t50.00\t-5.00',
      '一组 小计\t\t30.00\t30.00\t0.00\t150.00\t0.00',
      'b2\ty1\t-1.50\t0.00\t2.00\t0.00\t7.00',
      'b2\ty2\t0.00\t0.00\t0.00\t0.00\t-7.00',
      'b2 小计\t\t-1.50\t0.00\t2.00\t0.00\t0.00',
      '三组\tz1\t0.00\t0.00\t0.00\t0.00\t1.00',
      '三组 小计\t\t0.00\t0.00\t0.00\t0.00\t1.00',
      '总计\t\t28.50\t30.00\t2.00\t150.00\t1.00',
    ])
    expect(tip).toBe('已复制（按管理分组），可粘贴到 Excel')
  })
})

describe('agent bill without a tree', () => {
  const shown = [
    member('m1', { player_name: '甲', score: 50, up_by_agent: 100, down_by_agent: 30, total_bet: 80, total_win: 12.345 }),
    member('m2', { player_name: '', score: 9, up_by_agent: 5, total_bet: 0 }),
    member('m3', { score: -4, down_by_agent: 10, total_bet: 1e-10 }),
  ]

  it('leaves members without turnover out of the sheet and its count', () => {
    const active = activeMembers(shown)
    expect(active.map((m) => m.player_wxid)).toEqual(['m1'])
    expect(agentBillTopLine([], active)).toBe('共 2 人（含本人，当天有流水）')
    const sheet = ownSheet(agent, active)
    expect(sheet.lines.map((l) => [l.no, l.name, l.self, l.net])).toEqual([
      ['1', '老板', true, 300],
      ['2', '甲', false, 70],
    ])
    expect(sheet.total).toEqual({ score: 1050, up: 600, down: 230, net: 370, bet: 90, win: 9.345 })
  })

  it('copies the own sheet', () => {
    const { text, tip } = agentCopy(agent, shown, [])
    expect(text.split('\n')).toEqual([
      '序号\t昵称\t余额\t上分\t下分\t净上分\t流水\t输赢',
      '1\t老板（本人）\t1000.00\t500.00\t200.00\t300.00\t10.00\t-3.00',
      '2\t甲\t50.00\t100.00\t30.00\t70.00\t80.00\t12.35',
      '合计\t—\t1050.00\t600.00\t230.00\t370.00\t90.00\t9.35',
    ])
    expect(tip).toBe('已复制，可直接粘贴到 Excel')
  })
})
