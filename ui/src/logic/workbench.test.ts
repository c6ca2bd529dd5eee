import { describe, expect, it } from 'vitest'
import { bet, config, lottery, player, room } from './testFixtures'
import { countedBets, currentIssue, issueText, lotteryHeading, rulesHint, shownRoomId } from './workbench'

describe('workbench values', () => {
  it.each([
    [500, 600, '500'],
    [0, 600, '600'],
    [0, 0, '-'],
  ])('issue of config %i and lottery %i', (own, next, want) => {
    expect(issueText(currentIssue(config({ current_issue: own }), lottery({ draw_issue: next })))).toBe(want)
  })

  it('names the lottery panel even before the source is known', () => {
    expect(lotteryHeading(lottery({ lot_name: '' }), 0)).toBe('彩票 · 第 - 期')
    expect(lotteryHeading(lottery(), 3001)).toBe('澳门幸运5 · 第 3001 期')
  })

  it.each([
    ['单双', '仅支持「单100」「100单」（双同理），金额须为 50 的整数倍；发「查」看本期明细。开奖前 40s 封盘。'],
    ['大小', '仅支持「大100」「100大」（小同理），金额须为 50 的整数倍；发「查」看本期明细。开奖前 40s 封盘。'],
    ['混合', '支持「单100」「100单」（双、大、小同理），金额须为 50 的整数倍；发「查」看本期明细。开奖前 40s 封盘。'],
  ] as const)('the rules hint of a %s room names the bets it takes', (kind, want) => {
    expect(rulesHint(kind, 40)).toBe(want)
  })

  it('leaves shills out of the counted bets', () => {
    const bets = [bet('p1', '单', 100), bet('shill', '双', 500), bet('stranger', '双', 50)]
    const players = [player('p1'), player('shill', { is_shill: true })]
    expect(countedBets(bets, players).map((b) => b.player_wxid)).toEqual(['p1', 'stranger'])
  })

  it.each([
    ['sel', 'g1#dice', 'sel'],
    ['', 'g1#dice', 'g1'],
    ['', '', 'first'],
  ])('shown room of selection %j and config %j', (selected, key, want) => {
    expect(shownRoomId(selected, config({ room_wxid: key }), [room({ room_wxid: 'first' })])).toBe(want)
  })
})
