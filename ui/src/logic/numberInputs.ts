import { kDefaultOdds, kTrendGrid } from './roundRules'

// What the number boxes of the settings screen and the play settings take
// from their text. A box's own bounds only guide its arrows; these rules are
// what reaches the record.

// The number a box holds; null when it is empty or holds no number.
export function readNumber(text: string): number | null {
  const t = text.trim()
  if (t === '') return null
  const n = Number(t)
  return Number.isFinite(n) ? n : null
}

export function numberOrZero(text: string): number {
  return readNumber(text) ?? 0
}

// A box of a whole-number field: a fraction typed in it is rounded down, since
// the program refuses a fraction where it keeps a whole number, and with it
// every other change of the same save.
function readWholeNumber(text: string): number | null {
  const n = readNumber(text)
  return n === null ? null : Math.floor(n)
}

function wholeOrZero(text: string): number {
  return readWholeNumber(text) ?? 0
}

// A blank, a zero or no number falls back; anything else is taken.
function nonZeroOr(n: number | null, fallback: number): number {
  return n === null || n === 0 ? fallback : n
}

function clamp(n: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, n))
}

const kJsonCharsFallback = 1000
const kTrendCols = kTrendGrid.cols
const kTrendRows = kTrendGrid.rows

// "日志保留天数" and "日志最大条数".
export const logLimitOf = wholeOrZero

// "单条 JSON 最大字符": a value below 1000 is taken as typed; the store applies its own floor.
export function jsonCharsOf(text: string): number {
  return nonZeroOr(readWholeNumber(text), kJsonCharsFallback)
}

export function trendColsOf(text: string): number {
  const n = readWholeNumber(text)
  return n === null || n === 0 ? kTrendCols.fallback : clamp(n, kTrendCols.lo, kTrendCols.hi)
}

export function trendRowsOf(text: string): number {
  const n = readWholeNumber(text)
  return n === null || n === 0 ? kTrendRows.fallback : clamp(n, kTrendRows.lo, kTrendRows.hi)
}

export function trendColsLabel(cols: number, rows: number): string {
  return `走势图列数（宽）· 当前比例 ${(cols / Math.max(rows, 1)).toFixed(2)} : 1`
}

// The odds while typing follow the box; what is saved never drops to 0.
export function oddsWhileTyping(text: string): number {
  return numberOrZero(text)
}

export function oddsToSave(text: string): number {
  return nonZeroOr(readNumber(text), kDefaultOdds)
}

export function lockSecondsOf(text: string): number {
  return Math.max(0, wholeOrZero(text))
}
