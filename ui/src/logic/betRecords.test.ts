import { describe, expect, it } from 'vitest'
import { betRecordRow, betRecordsLine } from './betRecords'
import type { PlayerBetRecord } from './records'

const rec = (over: Partial<PlayerBetRecord>): PlayerBetRecord => ({
  issue: 1,
  direction: '单',
  bet: 0,
  delta: 0,
  remaining: 0,
  pending: false,
  create_time: 0,
  ...over,
})

describe('bet records', () => {
  const records = [rec({ issue: 9, direction: '大', bet: 100, pending: true }), rec({ bet: 200, delta: -200, remaining: 50 })]

  it('sums every record, the open one included', () => {
    expect(betRecordsLine(12, records)).toBe('当前积分：12.00 · 共 2 笔 · 总下注 300.00 · 净输赢 -200.00')
  })

  it('shows an open bet as waiting', () => {
    expect(betRecordRow(records[0])).toEqual({
      issue: '9',
      direction: '大',
      danSide: false,
      bet: '100.00',
      result: '待开奖',
      resultTone: 'tone-warn',
      remaining: '—',
    })
    expect(betRecordRow(records[1])).toMatchObject({ danSide: true, result: '-200.00', resultTone: 'tone-dan', remaining: '50.00' })
  })
})
