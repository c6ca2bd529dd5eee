import { describe, expect, it } from 'vitest'
import { drawBalls, firstBallFigure, firstBallSide, marketState } from './drawFigures'
import { config, lottery } from './testFixtures'

describe('draw figures', () => {
  it('shows five placeholders until a draw is known', () => {
    expect(drawBalls('')).toEqual(['-', '-', '-', '-', '-'])
    expect(drawBalls('7,2,9')).toEqual(['7', '2', '9'])
    expect([firstBallSide('7'), firstBallSide('2'), firstBallSide('-')]).toEqual(['dan', 'shuang', null])
  })

  it.each([
    ['', 7, '单双', '-', ''],
    ['7,1,1', 7, '单双', '7 单', 'tone-dan'],
    ['4,1,1', 4, '单双', '4 双', 'tone-shuang'],
    ['4,1,1', 4, '大小', '4 小', 'tone-dan'],
    ['5,1,1', 5, '大小', '5 大', 'tone-shuang'],
  ] as const)('code %j first %i as %s', (code, first, kind, text, tone) => {
    expect(firstBallFigure(lottery({ pre_draw_code: code, first_num: first }), kind)).toEqual({ text, tone })
  })

  it.each([
    [{ enabled: true, betting_locked: true }, '已封盘', 'tone-warn'],
    [{ enabled: true }, '下注中', 'tone-ok'],
    [{}, '未开始', 'tone-ok'],
  ])('market %j', (over, text, tone) => {
    expect(marketState(config(over))).toEqual({ text, tone })
  })
})
