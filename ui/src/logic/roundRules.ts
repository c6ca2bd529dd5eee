import type { LotteryDraw, PlayKind } from './records'

// How the page words a drawn number. The program judges every draw by the
// round's rules and sends its verdicts with the draw record ("direction",
// "sum_direction", "first_size", "sum_size"); the page shows them as they
// come. The rules below stand in only for a record without a verdict (an
// empty word) and for what no record judges: the colour of a single ball.

// The four direction words a bet and a result carry.
export const kDirOdd = '单'
export const kDirEven = '双'
export const kDirBig = '大'
export const kDirSmall = '小'
export type OutcomeWord = typeof kDirOdd | typeof kDirEven | typeof kDirBig | typeof kDirSmall
const kDirections: readonly string[] = [kDirOdd, kDirEven, kDirBig, kDirSmall]

// The page's only copies of the program's figures, used where it has not
// answered yet.
export const kFallbackLockLeadSecs = 40

// The odds of a room that sets none, and the unit every stake is a whole
// multiple of.
export const kDefaultOdds = 2
export const kBetUnit = 50

// The trend chart's grid: what a setting never stored gives, and the bounds
// the program keeps it within.
export const kTrendGrid = {
  cols: { fallback: 15, lo: 6, hi: 40 },
  rows: { fallback: 10, lo: 4, hi: 10 },
} as const

// The float noise the program allows where amounts of points are compared
// (an amount this small counts as none), and the one within which a figure
// is whole or a turnover none.
export const kPointsTolerance = 1e-6
export const kWholeTolerance = 1e-9
// Where big begins: the first number against 5, the sum of three (sum mode)
// against 14. A test holds these to the program's own.
export const kBigFrom = { first: 5, sum: 14 } as const

// Where the sum of a draw's numbers begins to be big, by how many numbers the
// draw holds (the program's shapes of draw); a count no lottery draws is
// judged as three are. A test holds these to the program's own.
export const kSumBigFromByCount: Readonly<Record<number, number>> = { 3: kBigFrom.sum, 5: kBigFrom.sum }

function sumBigFrom(code: string): number {
  const count = code.split(',').filter((piece) => piece.trim() !== '').length
  return kSumBigFromByCount[count] ?? kBigFrom.sum
}

// The labels of a sum-mode room's two special stakes: the small side ends
// just below the sum's threshold, the big side begins at it.
export function specialStakeLabels(): readonly [string, string] {
  return [`特码${kBigFrom.sum - 1}投注`, `特码${kBigFrom.sum}投注`]
}

// A "大小" room plays and shows the sizes of its numbers; every other kind
// shows their parity.
export function showsBigSmall(kind: PlayKind): boolean {
  return kind === '大小'
}

// Odd by the truncating remainder, as the program counts: a negative number is even.
export function isOdd(n: number): boolean {
  return n % 2 === 1
}

function fallbackWord(n: number, code: string, sumMode: boolean, bigSmall: boolean): OutcomeWord {
  if (bigSmall) return n < (sumMode ? sumBigFrom(code) : kBigFrom.first) ? kDirSmall : kDirBig
  return isOdd(n) ? kDirOdd : kDirEven
}

function asWord(text: string | undefined): OutcomeWord | null {
  return text !== undefined && kDirections.includes(text) ? (text as OutcomeWord) : null
}

// The verdict on a draw: its sum (sumMode) or first number, by parity or
// (bigSmall) by size.
export function drawWord(draw: LotteryDraw, sumMode: boolean, bigSmall: boolean): OutcomeWord {
  const sent = bigSmall ? (sumMode ? draw.sum_size : draw.first_size) : sumMode ? draw.sum_direction : draw.direction
  return asWord(sent) ?? fallbackWord(sumMode ? draw.sum_num : draw.first_num, draw.code, sumMode, bigSmall)
}
