import { fixed0, fixed2, sumOf, type Tone } from './amounts'
import type { GameBet, GameConfig, MonitorRoom, PlayKind } from './records'
import { roomNameOf } from './roomKey'
import { kDirEven, kDirOdd, kPointsTolerance, specialStakeLabels } from './roundRules'
import { isDanSide, isShuangSide, sideWords } from './sides'
import { issueText, playKindOf, type PlayKinds } from './workbench'

// The single layout and the stored round details compare against 1e-6 and
// show cents; the two-panel layouts compare against half a cent and show whole
// points. Both are kept as they are: operators know each block by its look.
const kTinyAmount = kPointsTolerance
const kHalfCent = 0.005

// "单 200.00": the larger side and by how much it outweighs the other; "—" when even.
export function hedgeText(a: number, b: number, w1: string = kDirOdd, w2: string = kDirEven): string {
  const d = Math.abs(a - b)
  if (d < kTinyAmount) return '—'
  return `${a > b ? w1 : w2} ${fixed2(d)}`
}

// The rake on the matched part of opposite bets: the smaller side times the rate.
export function hedgeRakeOf(a: number, b: number, rate: number): number {
  const m = Math.min(a, b)
  const r = rate > 0 ? rate : 0
  return m > kTinyAmount ? m * r : 0
}

// The stakes of a round on each of the four words.
export interface PairTotals {
  dan: number
  shuang: number
  small: number
  big: number
}

// The hedge of a round as the program settles it: 单 against 双 and 小
// against 大, each pair on its own, never one kind against the other.
export function pairedHedge(t: PairTotals, rate: number): { amount: number; rake: number } {
  return {
    amount: Math.abs(t.dan - t.shuang) + Math.abs(t.small - t.big),
    rake: hedgeRakeOf(t.dan, t.shuang, rate) + hedgeRakeOf(t.small, t.big, rate),
  }
}

export interface SummaryCell {
  label: string
  value: string
  tone: Tone
  hover?: string
}

export interface SummaryPanel {
  // The linked pair's header line; null for the other layouts.
  title: { role: '主群' | '关联群'; roomId: string; roomName: string } | null
  // The chip with the panel's play kind; null in the single layout.
  kind: PlayKind | null
  cells: SummaryCell[]
  // The special-number estimate of a sum-mode room; empty otherwise.
  specialCells: SummaryCell[]
}

export interface LiveBetSummary {
  layout: 'linked' | 'mixed' | 'single'
  panels: SummaryPanel[]
}

export interface SummaryInput {
  config: GameConfig
  counted: readonly GameBet[] // the current issue's bets with shills left out
  mainRoomId: string
  playKinds: PlayKinds
  specialRate: number
  rooms: readonly MonitorRoom[]
}

export const playKindChipColors: Readonly<Record<PlayKind, string>> = {
  大小: '#7a4dd6',
  单双: '#2e6fd6',
  混合: '#5b6478',
}

function amountOn(bets: readonly GameBet[], test: (direction: string) => boolean): number {
  return sumOf(
    bets.filter((b) => test(b.direction)),
    (b) => b.amount,
  )
}

// Both kinds pooled: 单 and 小 on one side, 双 and 大 on the other.
export function pooledSides(bets: readonly GameBet[]): { a: number; b: number } {
  return {
    a: amountOn(bets, isDanSide),
    b: amountOn(bets, isShuangSide),
  }
}

function specialCell(label: string, amount: number, rate: number, hover: string): SummaryCell {
  return { label, value: String(Math.round(amount * rate)), tone: '', hover }
}

function specialCells(
  sumMode: boolean,
  a: number,
  b: number,
  rate: number,
  hoverWords: readonly [string, string],
): SummaryCell[] {
  if (!sumMode) return []
  const [smallLabel, bigLabel] = specialStakeLabels()
  return [
    specialCell(smallLabel, a, rate, `${hoverWords[0]}额 ${fixed0(a)} × ${rate}`),
    specialCell(bigLabel, b, rate, `${hoverWords[1]}额 ${fixed0(b)} × ${rate}`),
    { label: '特码比例', value: String(rate), tone: '' },
  ]
}

// The figures of a two-panel layout's panel, over bets already narrowed to it.
function sideFigures(bets: readonly GameBet[], kind: PlayKind, rakeRate: number): { a: number; b: number; cells: SummaryCell[] } {
  const [w1, w2] = sideWords(kind)
  const a = amountOn(bets, (d) => d === w1)
  const b = amountOn(bets, (d) => d === w2)
  const even = Math.abs(a - b) < kHalfCent
  const hedge = even ? '—' : `${a > b ? w1 : w2} ${fixed0(Math.abs(a - b))}`
  const hedgeTone: Tone = a > b ? 'tone-dan' : a < b ? 'tone-shuang' : ''
  const cells: SummaryCell[] = [
    { label: w1, value: fixed0(a), tone: '' },
    { label: w2, value: fixed0(b), tone: '' },
    { label: '合计', value: fixed0(a + b), tone: '' },
    { label: '对冲金额', value: hedge, tone: hedgeTone },
    { label: '对冲水钱', value: fixed2(hedgeRakeOf(a, b, rakeRate)), tone: '' },
    { label: '笔数', value: String(bets.length), tone: '' },
  ]
  return { a, b, cells }
}

function linkedPanel(input: SummaryInput, role: '主群' | '关联群', roomId: string, bets: readonly GameBet[]): SummaryPanel {
  const { config, playKinds, specialRate } = input
  const kind = playKindOf(playKinds, roomId)
  const { a, b, cells } = sideFigures(bets, kind, config.rake_rate)
  return {
    title: { role, roomId, roomName: roomNameOf(input.rooms, roomId) },
    kind,
    cells,
    specialCells: specialCells(config.sum_mode, a, b, specialRate, sideWords(kind)),
  }
}

function mixedPanel(bets: readonly GameBet[], kind: PlayKind, rakeRate: number): SummaryPanel {
  const [w1, w2] = sideWords(kind)
  const own = bets.filter((b) => b.direction === w1 || b.direction === w2)
  return { title: null, kind, cells: sideFigures(own, kind, rakeRate).cells, specialCells: [] }
}

function singlePanel(input: SummaryInput): SummaryPanel {
  const { config, counted, mainRoomId, playKinds, specialRate } = input
  const [w1, w2] = sideWords(playKindOf(playKinds, mainRoomId))
  const { a, b } = pooledSides(counted)
  const hedge = hedgeText(a, b, w1, w2)
  const hedgeTone: Tone = hedge.startsWith(w1) ? 'tone-dan' : hedge.startsWith(w2) ? 'tone-shuang' : ''
  return {
    title: null,
    kind: null,
    cells: [
      { label: w1, value: fixed2(a), tone: '' },
      { label: w2, value: fixed2(b), tone: '' },
      { label: '合计', value: fixed2(a + b), tone: '' },
      { label: '对冲金额', value: hedge, tone: hedgeTone },
      { label: '对冲水钱', value: fixed2(hedgeRakeOf(a, b, config.rake_rate)), tone: '' },
      { label: '笔数', value: String(counted.length), tone: '' },
    ],
    specialCells: specialCells(config.sum_mode, a, b, specialRate, ['单/小', '双/大']),
  }
}

// The live bet summary of the current issue in the layout the room calls for:
// a linked pair side by side, a mixed room split by kind, or one block.
export function liveBetSummary(input: SummaryInput): LiveBetSummary {
  const { config, counted, mainRoomId, playKinds } = input
  const linked = config.linked_room
  if (linked !== '') {
    // A bet without a source room was placed in the game room itself.
    const mainBets = counted.filter((b) => b.source_room === mainRoomId || b.source_room === '')
    const linkedBets = counted.filter((b) => b.source_room === linked)
    return {
      layout: 'linked',
      panels: [linkedPanel(input, '主群', mainRoomId, mainBets), linkedPanel(input, '关联群', linked, linkedBets)],
    }
  }
  if (playKindOf(playKinds, mainRoomId) === '混合') {
    return {
      layout: 'mixed',
      panels: [mixedPanel(counted, '单双', config.rake_rate), mixedPanel(counted, '大小', config.rake_rate)],
    }
  }
  return { layout: 'single', panels: [singlePanel(input)] }
}

export function openBetsTitle(issue: number): string {
  return `第 ${issueText(issue)} 期下注`
}

// "单 300.00 · 双 200.00 · 合计 500.00" over the counted bets, in the words of
// the main room's kind. A mixed room plays both pairs at once, so each of
// its four directions shows its own sum, in the order of its two panels.
export function openBetsSubtitle(counted: readonly GameBet[], mainKind: PlayKind): string {
  const total = `合计 ${fixed2(sumOf(counted, (b) => b.amount))}`
  if (mainKind === '混合') {
    const words = [...sideWords('单双'), ...sideWords('大小')]
    return [...words.map((w) => `${w} ${fixed2(amountOn(counted, (d) => d === w))}`), total].join(' · ')
  }
  const [w1, w2] = sideWords(mainKind)
  const { a, b } = pooledSides(counted)
  return `${w1} ${fixed2(a)} · ${w2} ${fixed2(b)} · 合计 ${fixed2(a + b)}`
}
