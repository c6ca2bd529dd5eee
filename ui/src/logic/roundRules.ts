import type { LotteryDraw, PlayKind } from './records'

// How the page words a drawn number. The program judges every draw by the
// round's rules and sends its verdicts with the draw record ("direction",
// "sum_direction", "first_size", "sum_size"); the page shows them as they
// come. The rules below stand in only for a record without a verdict (an
// empty word) and for what no record judges: the colour of a single ball.

export type OutcomeWord = '单' | '双' | '大' | '小'

// The page's only copies of the program's figures, used where it has not
// answered yet.
export const kFallbackLockLeadSecs = 40

// The float noise the program allows where amounts of points are compared
// (an amount this small counts as none), and the one within which a figure
// is whole or a turnover none.
export const kPointsTolerance = 1e-6
export const kWholeTolerance = 1e-9
// Where big begins: the first number against 5, the sum of three (sum mode)
// against 14. A test holds these to the program's own.
export const kBigFrom = { first: 5, sum: 14 } as const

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

function fallbackWord(n: number, sumMode: boolean, bigSmall: boolean): OutcomeWord {
  if (bigSmall) return n < (sumMode ? kBigFrom.sum : kBigFrom.first) ? '小' : '大'
  return isOdd(n) ? '单' : '双'
}

function asWord(text: string | undefined): OutcomeWord | null {
  return text === '单' || text === '双' || text === '大' || text === '小' ? text : null
}

// The verdict on a draw: its sum (sumMode) or first number, by parity or
// (bigSmall) by size.
export function drawWord(draw: LotteryDraw, sumMode: boolean, bigSmall: boolean): OutcomeWord {
  const sent = bigSmall ? (sumMode ? draw.sum_size : draw.first_size) : sumMode ? draw.sum_direction : draw.direction
  return asWord(sent) ?? fallbackWord(sumMode ? draw.sum_num : draw.first_num, sumMode, bigSmall)
}
