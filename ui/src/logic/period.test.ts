import { describe, expect, it } from 'vitest'
import { billPeriodLabel, billRange, parseDateTimeLocal, toDateTimeLocal } from './period'

const ts = (...parts: [number, number, number, number?, number?]) =>
  Math.floor(new Date(parts[0], parts[1] - 1, parts[2], parts[3] ?? 0, parts[4] ?? 0).getTime() / 1000)

describe('parseDateTimeLocal', () => {
  it.each([
    ['2025-03-01T12:03', ts(2025, 3, 1, 12, 3)],
    ['  2025-03-01T12:03  ', ts(2025, 3, 1, 12, 3)],
    ['2025-03-01 12:03:59.999', ts(2025, 3, 1, 12, 3) + 59],
    ['2025-03-01', ts(2025, 3, 1)],
    ['', null],
    ['   ', null],
    ['明天', null],
    ['2025-02-30T10:00', null],
    ['2025-13-01T10:00', null],
  ])('%j gives %s', (text, want) => {
    expect(parseDateTimeLocal(text)).toBe(want)
  })

  it('reads back what toDateTimeLocal writes', () => {
    const d = new Date(2025, 0, 5, 9, 7)
    expect(toDateTimeLocal(d)).toBe('2025-01-05T09:07')
    expect(parseDateTimeLocal(toDateTimeLocal(d))).toBe(ts(2025, 1, 5, 9, 7))
  })
})

describe('billRange', () => {
  // 2025-03-03 is a Monday, 2025-03-09 the Sunday of the same week.
  it.each([
    ['week on a Monday', 'week', new Date(2025, 2, 3, 0, 1), ts(2025, 3, 3)],
    ['week on a Sunday', 'week', new Date(2025, 2, 9, 23, 59), ts(2025, 3, 3)],
    ['week on a Wednesday across a month', 'week', new Date(2025, 3, 2, 8), ts(2025, 3, 31)],
    ['3days', '3days', new Date(2025, 2, 1, 15), ts(2025, 2, 27)],
  ] as const)('%s', (_name, kind, now, since) => {
    expect(billRange(kind, 0, '', '', now)).toEqual({ since, until: null })
  })

  it.each([
    ['bill with a start', 'bill', 1700000000, '', '', { since: 1700000000, until: null }],
    ['bill without a start covers all history', 'bill', 0, '', '', { since: null, until: null }],
    ['range with both ends', 'range', 5, '2025-03-01T00:00', '2025-03-02T00:00', { since: ts(2025, 3, 1), until: ts(2025, 3, 2) }],
    ['range up to now', 'range', 5, '2025-03-01T00:00', '', { since: ts(2025, 3, 1), until: null }],
    ['range with an unreadable start', 'range', 5, 'x', '', { since: null, until: null }],
  ] as const)('%s', (_name, kind, start, from, to, want) => {
    expect(billRange(kind, start, from, to, new Date(2025, 2, 5))).toEqual(want)
  })
})

describe('billPeriodLabel', () => {
  it.each([
    ['bill', '', '', '当前账单'],
    ['3days', 'a', 'b', '近三天'],
    ['week', '', '', '本周'],
    ['range', '', '', '自定义时间段'],
    ['range', '2025-03-01T08:00', '', '2025-03-01 08:00 ~ 现在'],
    ['range', '', '2025-03-02T09:30', '起始 ~ 2025-03-02 09:30'],
  ] as const)('%s %j %j', (kind, from, to, want) => {
    expect(billPeriodLabel(kind, from, to)).toBe(want)
  })
})
