import { describe, expect, it } from 'vitest'
import { drawOutcome } from '../shell/draws'
import { firstBallFigure } from './drawFigures'
import programBetFigures from '../../../src/db/bet_figures.h?raw'
import programSettingRanges from '../../../src/db/setting_ranges.h?raw'
import programRules from '../../../src/game/round_rules.h?raw'
import {
  drawWord,
  isOdd,
  kBetUnit,
  kBigFrom,
  kDefaultOdds,
  kDirBig,
  kDirEven,
  kDirOdd,
  kDirSmall,
  kFallbackLockLeadSecs,
  kPointsTolerance,
  kSumBigFromByCount,
  kTrendGrid,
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
  const headers = {
    'round_rules.h': programRules,
    'bet_figures.h': programBetFigures,
    'setting_ranges.h': programSettingRanges,
  }
  type Header = keyof typeof headers

  function programConstant(header: Header, name: string, value: string): string {
    const found = new RegExp(`inline constexpr [\\w:]+ ${name} = ${value};`).exec(headers[header])
    if (!found) throw new Error(`${name} is not in ${header}`)
    return found[1]
  }

  it.each([
    ['round_rules.h', 'kFirstNumberThreshold', kBigFrom.first],
    ['round_rules.h', 'kSumThreshold', kBigFrom.sum],
    ['round_rules.h', 'kDefaultLockLeadSecs', kFallbackLockLeadSecs],
    ['round_rules.h', 'kPointsTolerance', kPointsTolerance],
    ['round_rules.h', 'kWholeTolerance', kWholeTolerance],
    ['bet_figures.h', 'kDefaultOdds', kDefaultOdds],
    ['bet_figures.h', 'kBetUnit', kBetUnit],
    ['setting_ranges.h', 'kDefaultTrendCols', kTrendGrid.cols.fallback],
    ['setting_ranges.h', 'kMinTrendCols', kTrendGrid.cols.lo],
    ['setting_ranges.h', 'kMaxTrendCols', kTrendGrid.cols.hi],
    ['setting_ranges.h', 'kDefaultTrendRows', kTrendGrid.rows.fallback],
    ['setting_ranges.h', 'kMinTrendRows', kTrendGrid.rows.lo],
    ['setting_ranges.h', 'kMaxTrendRows', kTrendGrid.rows.hi],
  ] as const)('%s: %s is the program\'s', (header, name, pageValue) => {
    expect(pageValue).toBe(Number(programConstant(header, name, "([0-9.e'-]+)").replaceAll("'", '')))
  })

  // A shape of draw added or changed in the program fails here until the
  // page reads it the same way.
  it('reads the sum of each shape of draw as the program does', () => {
    const table = /inline constexpr std::array<DrawShape, \d+> kDrawShapes = \{\{(.*)\}\};/.exec(programRules)
    if (!table) throw new Error('kDrawShapes is not in round_rules.h')
    const shapes: Record<number, number> = {}
    for (const [, count, from] of table[1].matchAll(/\{(\d+), ([\w']+)\}/g)) {
      shapes[Number(count)] = /^[\d']+$/.test(from)
        ? Number(from.replaceAll("'", ''))
        : Number(programConstant('round_rules.h', from, '([0-9]+)'))
    }
    expect(kSumBigFromByCount).toEqual(shapes)
  })

  it.each([
    ['kDirOdd', kDirOdd],
    ['kDirEven', kDirEven],
    ['kDirBig', kDirBig],
    ['kDirSmall', kDirSmall],
  ] as const)('the direction word %s is the program\'s', (name, pageWord) => {
    expect(pageWord).toBe(programConstant('round_rules.h', name, '"([^"]*)"'))
  })
})
