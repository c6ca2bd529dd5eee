import { describe, expect, it } from 'vitest'
import { drawOutcome } from '../shell/draws'
import { firstBallFigure } from './drawFigures'
import programRules from '../../../src/game/round_rules.h?raw'
import {
  drawWord,
  isOdd,
  kBigFrom,
  kFallbackLockLeadSecs,
  kPointsTolerance,
  kWholeTolerance,
  specialStakeLabels,
} from './roundRules'
import { draw, lottery } from './testFixtures'


describe('round rules on the page', () => {
  // The words the program sent win over the page's own reading of the number,
  // so a rule changed in the program is what the page shows.
  it.each([
    [{ first_num: 4, direction: '单' }, false, false, '单'],
    [{ sum_num: 13, sum_direction: '双' }, true, false, '双'],
    [{ first_num: 4, first_size: '大' }, false, true, '大'],
    [{ sum_num: 14, sum_size: '小' }, true, true, '小'],
  ] as const)('shows the sent verdict of %j (sum %s, size %s)', (over, sumMode, bigSmall, word) => {
    expect(drawWord(draw(over), sumMode, bigSmall)).toBe(word)
  })

  it.each([
    [13, true, true, '小'],
    [14, true, true, '大'],
    [15, true, true, '大'],
    [4, false, true, '小'],
    [5, false, true, '大'],
    [-3, false, false, '双'],
    [7, false, false, '单'],
  ] as const)('judges %i itself only without a verdict (sum %s, size %s)', (n, sumMode, bigSmall, word) => {
    expect(drawWord(draw({ first_num: n, sum_num: n }), sumMode, bigSmall)).toBe(word)
  })

  it('counts a negative number as even, as the program does', () => {
    expect([isOdd(-3), isOdd(-2), isOdd(3)]).toEqual([false, false, true])
  })

  it('colours a verdict by its side', () => {
    expect(drawOutcome(draw({ sum_num: 20, sum_size: '大' }), true, true)).toEqual({ value: 20, word: '大', tone: 'shuang' })
    expect(drawOutcome(draw({ first_num: 3, direction: '单' }), false, false)).toEqual({ value: 3, word: '单', tone: 'dan' })
  })

  it('words the first ball as its listed draw says', () => {
    const state = lottery({ pre_draw_issue: 7, pre_draw_code: '4,1,1', first_num: 4 })
    expect(firstBallFigure(state, '大小', [draw({ issue: 7, first_num: 4, first_size: '大' })])).toEqual({
      text: '4 大',
      tone: 'tone-shuang',
    })
    expect(firstBallFigure(state, '大小', [draw({ issue: 6, first_size: '大' })])).toEqual({ text: '4 小', tone: 'tone-dan' })
  })

  it('keeps the lead of a room that sets none', () => {
    expect(kFallbackLockLeadSecs).toBe(40)
  })

  it('labels the special stakes by the sum threshold', () => {
    expect(specialStakeLabels()).toEqual(['特码13投注', '特码14投注'])
  })
})

// The page's copies stand in where the program has not answered; a rule
// changed in the program and not here fails this, not a player.
describe("the page's copies of the program's figures", () => {
  function programFigure(name: string): number {
    const found = new RegExp(`inline constexpr [\\w:]+ ${name} = ([0-9.e-]+);`).exec(programRules)
    if (!found) throw new Error(`${name} is not in round_rules.h`)
    return Number(found[1])
  }

  it.each([
    ['kFirstNumberThreshold', kBigFrom.first],
    ['kSumThreshold', kBigFrom.sum],
    ['kDefaultLockLeadSecs', kFallbackLockLeadSecs],
    ['kPointsTolerance', kPointsTolerance],
    ['kWholeTolerance', kWholeTolerance],
  ] as const)('%s is the program\'s', (name, pageValue) => {
    expect(pageValue).toBe(programFigure(name))
  })
})
