import { describe, expect, it } from 'vitest'
import type { GameRound } from './records'
import { parseRoundDetails, roundCard } from './roundDetails'

const zero = {
  totalBet: 0,
  totalRake: 0,
  winCount: 0,
  loseCount: 0,
  danTotal: 0,
  shuangTotal: 0,
  hedgeAmount: 0,
  hedgeRake: 0,
  pairs: { dan: 0, shuang: 0, small: 0, big: 0 },
  danWin: '',
  bsWin: '',
  results: [],
}

describe('parseRoundDetails', () => {
  it.each(['', 'not json', '[1,2]', 'null', '7'])('%j gives all zeros', (text) => {
    expect(parseRoundDetails(text)).toEqual(zero)
  })

  it('reads the stored totals and lines', () => {
    const text = JSON.stringify({
      dan_total: 500.0,
      shuang_total: 300.0,
      hedge_amount: 200.0,
      hedge_rake: 12.5,
      total_bet: 800.0,
      total_rake: 9.5,
      win_count: 1,
      lose_count: 1,
      results: [
        { player_name: '', player_wxid: 'w1', direction: '单', bet: 500.0, delta: 475.0, remaining_score: 1475.0 },
        { player_wxid: '', bet: 300.0 },
      ],
    })
    expect(parseRoundDetails(text)).toEqual({
      totalBet: 800,
      totalRake: 9.5,
      winCount: 1,
      loseCount: 1,
      danTotal: 500,
      shuangTotal: 300,
      hedgeAmount: 200,
      hedgeRake: 12.5,
      pairs: { dan: 500, shuang: 300, small: 0, big: 0 },
      danWin: '',
      bsWin: '',
      results: [
        { playerName: 'w1', direction: '单', bet: 500, delta: 475, remaining: 1475 },
        { playerName: '', direction: '', bet: 300, delta: 0, remaining: 0 },
      ],
    })
  })

  // The program hedges 单 against 双 and 小 against 大; 单/小 and 双/大 are
  // pooled only in the side totals the card shows.
  it('works the side totals and hedge out from the lines when they were not stored', () => {
    const text = JSON.stringify({
      hedge_amount: null,
      results: [
        { direction: '小', bet: 500 },
        { direction: '大', bet: 200 },
        { direction: '双', bet: 100 },
        { direction: '?', bet: 1000 },
      ],
    })
    const d = parseRoundDetails(text, 0.1)
    expect([d.danTotal, d.shuangTotal, d.hedgeAmount]).toEqual([500, 300, 100 + 300])
    expect(d.hedgeRake).toBeCloseTo(200 * 0.1, 9)
  })

  // Each side total is the sum its label "单/小" or "双/大" names, from the
  // four sums the program stores; the lines only stand in for a round that
  // stored none of them.
  it.each([
    // stored totals, lines, 单/小, 双/大
    [{ dan_total: 100, shuang_total: 100, small_total: 100, big_total: 200 }, [['单', 100], ['双', 100], ['小', 100], ['大', 200]], 200, 300],
    [{ dan_total: 0, shuang_total: 0, small_total: 300, big_total: 100 }, [['小', 300], ['大', 100]], 300, 100],
    [{ dan_total: 0, shuang_total: 0, small_total: 0, big_total: 0 }, [['大', 100]], 0, 0],
    [{ dan_total: 0, shuang_total: 0 }, [['单', 50], ['小', 30], ['大', 80]], 80, 80],
  ] as const)('pools each side from the stored sums: %j', (totals, lines, dan, shuang) => {
    const text = JSON.stringify({ ...totals, results: lines.map(([direction, bet]) => ({ direction, bet })) })
    const d = parseRoundDetails(text)
    expect([d.danTotal, d.shuangTotal]).toEqual([dan, shuang])
  })

  it.each([
    // lines, stored totals, hedge, hedge rake at 0.1
    [[['单', 100], ['大', 100]], {}, 200, 0],
    [[['单', 100], ['双', 40], ['小', 30], ['大', 80]], {}, 60 + 50, 4 + 3],
    [[], { dan_total: 100, shuang_total: 40, small_total: 30, big_total: 80 }, 60 + 50, 4 + 3],
    [[], { dan_total: 100, big_total: 100 }, 200, 0],
  ] as const)('pairs 单/双 and 大/小 for a hedge not stored: %j %j', (lines, totals, amount, rake) => {
    const text = JSON.stringify({ ...totals, results: lines.map(([direction, bet]) => ({ direction, bet })) })
    const d = parseRoundDetails(text, 0.1)
    expect(d.hedgeAmount).toBe(amount)
    expect(d.hedgeRake).toBeCloseTo(rake, 9)
  })
})

describe('roundCard', () => {
  const round: GameRound = {
    id: 1,
    room_wxid: 'g1',
    round_no: 3001,
    red_packet_id: 0,
    banker_wxid: '',
    banker_name: '',
    banker_amount: 7,
    banker_digits: '',
    banker_hand: '小',
    detail_json: JSON.stringify({ results: [{ player_name: 'A', direction: '大', bet: 100, delta: -100, remaining_score: 0 }] }),
    create_time: 99,
    session_no: 1,
    display_issue: 1,
  }

  it('falls back to the decisive number and signs the result lines', () => {
    const card = roundCard(round, 0.05, (t) => `T${t}`)
    expect([card.title, card.subtitle, card.result, card.resultTone]).toEqual(['第 3001 场', 'T99 · 开7', '开 小 · 7', 'tone-dan'])
    expect(card.figures).toEqual(['单/小 0.00', '双/大 100.00', '对冲 100.00', '对冲水 0.00', '抽水 0.00', '流水 0.00'])
    expect(card.lines).toEqual([
      { name: 'A', direction: '大', danSide: false, bet: '100.00', delta: '-100.00', deltaTone: 'tone-dan', remaining: '0.00' },
    ])
  })

  // A 混合 room's round, bet 单 250 · 双 50 · 小 100 · 大 100 and drawn
  // 7,6,5,9,0: the program hedged 200 + 0; pooled sides (350 against 150)
  // would say 200 the other way, so the card names the four words. A round
  // bet on one kind keeps its pooled sides, whose difference is its hedge.
  it.each([
    [
      { dan_total: 250, shuang_total: 50, small_total: 100, big_total: 100, hedge_amount: 200, hedge_rake: 5, dan_win: '单', bs_win: '大' },
      '开 单 大 · 7,6,5,9,0',
      ['单 250.00', '双 50.00', '小 100.00', '大 100.00', '对冲 200.00', '对冲水 5.00'],
    ],
    [
      { dan_total: 350, shuang_total: 150, small_total: 0, big_total: 0, hedge_amount: 200, hedge_rake: 7.5, dan_win: '单', bs_win: '大' },
      '开 单 · 7,6,5,9,0',
      ['单/小 350.00', '双/大 150.00', '对冲 200.00', '对冲水 7.50'],
    ],
    [
      { dan_total: 0, shuang_total: 0, small_total: 300, big_total: 100, hedge_amount: 200, hedge_rake: 5, dan_win: '单', bs_win: '大' },
      '开 单 · 7,6,5,9,0',
      ['单/小 300.00', '双/大 100.00', '对冲 200.00', '对冲水 5.00'],
    ],
  ])('names the sides its hedge is made of: %j', (details, head, figures) => {
    const mixed = { ...round, banker_hand: '单', banker_digits: '7,6,5,9,0', detail_json: JSON.stringify({ ...details, results: [] }) }
    const card = roundCard(mixed, 0.05, String)
    expect(card.result).toBe(head)
    expect(card.figures.slice(0, figures.length)).toEqual(figures)
  })

  it('shows a break-even line as a gain', () => {
    const even = { ...round, banker_digits: '3,4,5', detail_json: JSON.stringify({ results: [{ delta: 0 }] }) }
    const card = roundCard(even, 0.05, String)
    expect(card.result).toBe('开 小 · 3,4,5')
    expect(card.lines[0]).toMatchObject({ delta: '+0.00', deltaTone: 'tone-ok' })
  })
})
