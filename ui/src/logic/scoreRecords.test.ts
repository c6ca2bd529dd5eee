import { describe, expect, it } from 'vitest'
import { clearScope, operatorOptions, playersFingerprint, scoreLogLine, scoreRecordRow, scoreTotalsCells } from './scoreRecords'
import { player, scoreRecord } from './testFixtures'

describe('score records panel', () => {
  it.each([
    ['window', 'all', { window: { since: null, until: null }, label: '全部日期' }],
    ['window', 'range', { window: { since: null, until: null }, label: '自定义时间段' }],
    ['all', 'range', { window: { since: null, until: null }, label: '全部' }],
  ] as const)('clearing %s with the filter on %s', (scope, kind, want) => {
    expect(clearScope(scope, kind, '', '')).toEqual(want)
  })

  it('clearing the window takes the filter bounds', () => {
    const { window } = clearScope('window', 'range', '2025-03-01T00:00', 'bad')
    expect(window.since).toBe(Math.floor(new Date(2025, 2, 1).getTime() / 1000))
    expect(window.until).toBeNull()
  })

  it('orders operators and lets a later name win', () => {
    const players = [player('p1'), player('adm', { is_admin: true, player_name: '' }), player('chief', { is_chief_admin: true, player_name: '总' })]
    const records = [
      scoreRecord({ operator_wxid: 'chief', operator_name: '总管新名' }),
      scoreRecord({ operator_wxid: 'x', operator_name: '' }),
      scoreRecord({ operator_wxid: '', operator_name: '无' }),
    ]
    expect(operatorOptions(players, records)).toEqual([
      { id: '', name: '全部操作人' },
      { id: 'super_admin', name: '后台超级管理员' },
      { id: 'adm', name: 'adm' },
      { id: 'chief', name: '总管新名' },
      { id: 'x', name: 'x' },
    ])
  })

  it('fingerprints the figures that reload the panel', () => {
    const a = [player('p1', { score: 1, update_time: 5 }), player('p2')]
    expect(playersFingerprint(a)).toBe('p1:1:0:0:5|p2:0:0:0:0')
    expect(playersFingerprint([{ ...a[0], total_bet: 99 }, a[1]])).toBe(playersFingerprint(a))
  })

  it.each([
    [{ delta: 50, operator_balance_after: 0 }, { kind: '上分', amount: '+50.00', amountTone: 'tone-ok', operatorBalance: '—', operatorBalanceTone: 'is-zero' }],
    [{ delta: -20.5, operator_balance_after: 7 }, { kind: '下分', amount: '-20.50', amountTone: 'tone-dan', operatorBalance: '7.00', operatorBalanceTone: '' }],
    [{ delta: 0, operator_wxid: '', source: '' }, { kind: '上分', amount: '+0.00', operator: '-', source: '-' }],
  ])('record row %j', (over, want) => {
    expect(scoreRecordRow(scoreRecord(over), String)).toMatchObject(want)
  })

  it('totals and dialog lines', () => {
    expect(scoreTotalsCells({ total_up: 10, total_down: 30, diff: -20 }).map((c) => [c.value, c.tone])).toEqual([
      ['10.00', 'tone-ok'],
      ['30.00', 'tone-dan'],
      ['-20.00', 'tone-dan'],
    ])
    const records = [scoreRecord({ delta: 100 }), scoreRecord({ delta: -30 }), scoreRecord({ delta: -5 })]
    expect(scoreLogLine('operator', player('a'), records, '全部日期')).toBe('该管理给别人上下分共 3 笔 · 上分 100.00 · 下分 35.00 · 全部日期')
    expect(scoreLogLine('target', player('a', { score: 8, total_up: 9 }), records, 'L')).toBe('当前积分：8.00 · 上分 9.00 · 下分 0.00 · L')
  })
})
