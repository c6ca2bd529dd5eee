import { describe, expect, it } from 'vitest'
import { billSummaryLine, billTitle, billTotals, hasBillSheets, playerLineTotals } from './bill'
import type { BillPlayer, BillSummary } from './records'
import { room } from './testFixtures'

const line = (id: string, delta: number, balance: number): BillPlayer => ({
  player_wxid: id,
  player_name: id,
  total_delta: delta,
  per_round: [],
  total_bet: 100,
  total_rake: 1,
  total_haul: 0.5,
  balance,
})

const round = { issue: 1, win_direction: '单', code: '1,2,3', session_no: 1, display_issue: 1 }

const bill: BillSummary = {
  room_wxid: 'g1',
  room_name: '',
  start_time: 0,
  end_time: 0,
  rounds: [round, round, round],
  players: [line('a', 30, 100), line('b', -10, 50)],
  per_round_rake: [],
  total_bet: 200,
  total_rake: 2,
  total_delta: 999, // the bill's own total, not re-summed
  total_hedge_rake: 3.456,
  total_haul: 1,
  sessions: [
    { session_no: 2, rounds: [round], players: [line('a', 5, 7), line('b', 1, 3)], total_bet: 0, total_rake: 0, total_haul: 0, total_delta: 0 },
  ],
}

describe('bill page', () => {
  it.each([
    ['bill', '', '', null, '当前账单'],
    ['week', '', '', bill, '本周 · 1 局 · 3 期 · 流水 200.00 · 抽水 2.00 · 喊水 1.00 · 对冲水 3.46'],
    ['range', '', '', null, '自定义时间段'],
  ] as const)('summary line of %s', (kind, from, to, b, want) => {
    expect(billSummaryLine(kind, from, to, b)).toBe(want)
  })

  it('the summary total takes the bill totals; a session total sums its own players', () => {
    expect(billTotals(bill)).toEqual({ delta: 999, bet: 200, rake: 2, haul: 1, balance: 150 })
    expect(playerLineTotals(bill.sessions[0].players)).toEqual({ delta: 6, bet: 200, rake: 2, haul: 1, balance: 10 })
  })

  it('titles and empties', () => {
    expect(billTitle([room({ room_wxid: 'g1', room_name: '一群' })], 'g1')).toBe('一群')
    expect(billTitle([], '')).toBe('账单')
    expect([hasBillSheets(null), hasBillSheets({ ...bill, sessions: [] }), hasBillSheets(bill)]).toEqual([false, false, true])
  })
})
