import { describe, expect, it } from 'vitest'
import { jsonCharsOf, lockSecondsOf, logLimitOf, oddsToSave, oddsWhileTyping, trendColsLabel, trendColsOf, trendRowsOf } from './numberInputs'

describe('number boxes', () => {
  it.each([
    // text, retention, json chars, columns, rows
    ['', 0, 1000, 15, 10],
    ['0', 0, 1000, 15, 10],
    ['abc', 0, 1000, 15, 10],
    ['50', 50, 50, 40, 10],
    ['3', 3, 3, 6, 4],
    ['12', 12, 12, 12, 10],
    ['2', 2, 2, 6, 4],
    // The fields are whole numbers: a fraction is rounded down.
    ['7.9', 7, 7, 7, 7],
    ['1000.5', 1000, 1000, 40, 10],
    ['0.5', 0, 1000, 15, 10],
    ['-2.5', -3, -3, 6, 4],
  ])('%j', (text, limit, json, cols, rows) => {
    expect([logLimitOf(text), jsonCharsOf(text), trendColsOf(text), trendRowsOf(text)]).toEqual([limit, json, cols, rows])
  })

  it.each([
    [15, 10, '1.50'],
    [15, 0, '15.00'],
  ])('ratio of %i columns and %i rows', (cols, rows, ratio) => {
    expect(trendColsLabel(cols, rows)).toBe(`走势图列数（宽）· 当前比例 ${ratio} : 1`)
  })

  it.each([
    ['', 0, 2, 0],
    ['0', 0, 2, 0],
    ['1.95', 1.95, 1.95, 1], // the lock is whole seconds
    ['-5', -5, -5, 0],
    ['12.7', 12.7, 12.7, 12],
    ['-0.5', -0.5, -0.5, 0],
  ])('play settings %j', (text, typing, saved, lock) => {
    expect([oddsWhileTyping(text), oddsToSave(text), lockSecondsOf(text)]).toEqual([typing, saved, lock])
  })
})
