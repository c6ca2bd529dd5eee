import { fixed2, plusFromZero, toneFromZero, type Tone } from './amounts'
import { pairedHedge, type PairTotals } from './betSummary'
import type { GameRound } from './records'
import { kDirBig, kDirEven, kDirOdd, kDirSmall } from './roundRules'
import { isDanSide, isShuangSide } from './sides'

export interface RoundResultLine {
  playerName: string
  direction: string
  bet: number
  delta: number
  remaining: number
}

export interface RoundDetails {
  totalBet: number
  totalRake: number
  winCount: number
  loseCount: number
  danTotal: number // the stakes on 单 and on 小, as the card's "单/小" says
  shuangTotal: number // the stakes on 双 and on 大
  hedgeAmount: number
  hedgeRake: number
  // The stakes on each word, as the program hedges them (单 against 双, 小
  // against 大).
  pairs: PairTotals
  // The round's outcome of each kind, as stored; empty when not stored.
  danWin: string
  bsWin: string
  results: RoundResultLine[]
}

const kDefaultRakeRate = 0.05

type Json = Record<string, unknown>

// A stored number; rounds written by older versions may hold numbers as
// texts, and a missing, null or empty value counts as 0.
function num(v: unknown): number {
  if (typeof v === 'number') return Number.isFinite(v) ? v : 0
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v)
    return Number.isFinite(n) ? n : 0
  }
  return 0
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : ''
}

function present(obj: Json, key: string): boolean {
  return key in obj && obj[key] !== null && obj[key] !== undefined
}

function emptyDetails(): RoundDetails {
  return {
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
}

function parseObject(detailJson: string): Json | null {
  if (detailJson === '') return null
  try {
    const v: unknown = JSON.parse(detailJson)
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Json) : null
  } catch {
    return null
  }
}

// The figures of a settled round from its stored details. The side totals
// pool each pair's words (单 with 小, 双 with 大) from the four stored sums;
// a round stored before the sizes' sums were (no `small_total` and
// `big_total`) pools them from its result lines when it stored no 单 and 双
// either. A text that is not a JSON object gives all zeros and no lines.
export function parseRoundDetails(detailJson: string, rate = kDefaultRakeRate): RoundDetails {
  const d = parseObject(detailJson)
  const out = emptyDetails()
  if (d === null) return out
  const lines: Json[] = Array.isArray(d.results)
    ? d.results.map((r) => (r !== null && typeof r === 'object' ? (r as Json) : {}))
    : []
  const sizesStored = present(d, 'small_total') || present(d, 'big_total')
  let dan = num(d.dan_total) + num(d.small_total)
  let shuang = num(d.shuang_total) + num(d.big_total)
  // The stakes per word, for a hedge the round did not store.
  const pairs: PairTotals = { dan: num(d.dan_total), shuang: num(d.shuang_total), small: num(d.small_total), big: num(d.big_total) }
  if (!sizesStored && dan === 0 && shuang === 0) {
    pairs.small = 0
    pairs.big = 0
    for (const line of lines) {
      const dir = text(line.direction)
      const bet = num(line.bet)
      if (isDanSide(dir)) dan += bet
      else if (isShuangSide(dir)) shuang += bet
      if (dir === kDirOdd) pairs.dan += bet
      else if (dir === kDirEven) pairs.shuang += bet
      else if (dir === kDirSmall) pairs.small += bet
      else if (dir === kDirBig) pairs.big += bet
    }
  }
  const hedge = pairedHedge(pairs, rate)
  out.hedgeAmount = present(d, 'hedge_amount') ? num(d.hedge_amount) : hedge.amount
  out.hedgeRake = present(d, 'hedge_rake') ? num(d.hedge_rake) : hedge.rake
  out.totalBet = num(d.total_bet)
  out.totalRake = num(d.total_rake)
  out.winCount = num(d.win_count)
  out.loseCount = num(d.lose_count)
  out.danTotal = dan
  out.shuangTotal = shuang
  out.pairs = pairs
  out.danWin = text(d.dan_win)
  out.bsWin = text(d.bs_win)
  out.results = lines.map((line) => ({
    playerName: text(line.player_name) || text(line.player_wxid),
    direction: text(line.direction),
    bet: num(line.bet),
    delta: num(line.delta),
    remaining: num(line.remaining_score),
  }))
  return out
}

export interface RoundCardLine {
  name: string
  direction: string
  danSide: boolean // the direction badge takes the 单 colour
  bet: string
  delta: string
  deltaTone: Tone
  remaining: string
}

export interface RoundCard {
  title: string
  subtitle: string
  result: string
  resultTone: Tone
  figures: string[]
  lines: RoundCardLine[] // empty: "本场无人下注"
}

// Whether a round was bet on both kinds at once (a 混合 room): its card
// names each word's stakes, since the program hedges each kind on its own
// and a total pooled across kinds would not add up to the hedge shown.
function bothKinds(p: PairTotals): boolean {
  return p.dan + p.shuang > 0 && p.small + p.big > 0
}

// The card of one settled round under "最近结算明细". A round bet on one
// kind pools its two sides under "单/小" and "双/大"; one bet on both names
// the four words, and its head both outcomes.
export function roundCard(round: GameRound, rakeRate: number, formatDateTime: (ts: number) => string): RoundCard {
  const d = parseRoundDetails(round.detail_json, rakeRate)
  const digits = round.banker_digits !== '' ? round.banker_digits : String(round.banker_amount)
  const mixed = bothKinds(d.pairs)
  const hand = mixed && d.danWin !== '' && d.bsWin !== '' ? `${d.danWin} ${d.bsWin}` : round.banker_hand
  const sides = mixed
    ? [`单 ${fixed2(d.pairs.dan)}`, `双 ${fixed2(d.pairs.shuang)}`, `小 ${fixed2(d.pairs.small)}`, `大 ${fixed2(d.pairs.big)}`]
    : [`单/小 ${fixed2(d.danTotal)}`, `双/大 ${fixed2(d.shuangTotal)}`]
  return {
    title: `第 ${round.round_no} 场`,
    subtitle: `${formatDateTime(round.create_time)} · 开${digits}`,
    result: `开 ${hand} · ${digits}`,
    resultTone: isDanSide(round.banker_hand) ? 'tone-dan' : 'tone-shuang',
    figures: [
      ...sides,
      `对冲 ${fixed2(d.hedgeAmount)}`,
      `对冲水 ${fixed2(d.hedgeRake)}`,
      `抽水 ${fixed2(d.totalRake)}`,
      `流水 ${fixed2(d.totalBet)}`,
    ],
    lines: d.results.map((r) => ({
      name: r.playerName,
      direction: r.direction,
      danSide: isDanSide(r.direction),
      bet: fixed2(r.bet),
      delta: plusFromZero(r.delta),
      deltaTone: toneFromZero(r.delta),
      remaining: fixed2(r.remaining),
    })),
  }
}
