// Local-time helpers of the date-time fields and the bill period. All of them
// work in the machine's time zone and take "now" from the caller, so a screen
// decides when the clock is read and a test can fix it.

export type BillRangeKind = 'bill' | 'range' | '3days' | 'week'

// A half-open window of unix seconds; null is an open end.
export interface TimeWindow {
  since: number | null
  until: number | null
}

export const billRangeTabs: ReadonlyArray<{ kind: BillRangeKind; label: string }> = [
  { kind: 'bill', label: '当前账单' },
  { kind: 'range', label: '自定义' },
  { kind: '3days', label: '近三天' },
  { kind: 'week', label: '本周' },
]

const kLocalDateTime = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?)?$/

// Reads "YYYY-MM-DD", "YYYY-MM-DDTHH:mm" or "YYYY-MM-DDTHH:mm:ss[.sss]" (a blank
// may stand for the "T") as local time. Engines differ on which other forms
// Date accepts and read a bare date as UTC, so only these are taken; a day
// that the month does not have is refused rather than rolled over.
export function readLocalDateTime(text: string): Date | null {
  const m = kLocalDateTime.exec(text)
  if (m === null) return null
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])]
  const hour = m[4] === undefined ? 0 : Number(m[4])
  const minute = m[5] === undefined ? 0 : Number(m[5])
  const second = m[6] === undefined ? 0 : Number(m[6])
  const ms = m[7] === undefined ? 0 : Number(m[7].padEnd(3, '0'))
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return null
  const date = new Date(year, month - 1, day, hour, minute, second, ms)
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null
  return date
}

function pad2(n: number): string {
  return String(n).padStart(2, '0')
}

// The value form of a date-time input: YYYY-MM-DDTHH:mm.
export function toDateTimeLocal(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}T${pad2(date.getHours())}:${pad2(date.getMinutes())}`
}

// A field's text as unix seconds; null for an empty or unreadable text.
export function parseDateTimeLocal(text: string): number | null {
  const t = text.trim()
  if (t === '') return null
  const date = readLocalDateTime(t)
  return date === null ? null : Math.floor(date.getTime() / 1000)
}

export function todayStart(now: Date): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate())
}

export function dayStartTs(date: Date): number {
  return Math.floor(todayStart(date).getTime() / 1000)
}

function daysBefore(now: Date, days: number): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - days)
}

// The settlement window of a bill period. "week" starts on Monday; a Sunday
// is the week's seventh day, so it reaches six days back.
export function billRange(kind: BillRangeKind, billStart: number, from: string, to: string, now: Date): TimeWindow {
  switch (kind) {
    case 'bill':
      return { since: billStart > 0 ? billStart : null, until: null }
    case 'range':
      return { since: parseDateTimeLocal(from), until: parseDateTimeLocal(to) }
    case '3days':
      return { since: dayStartTs(daysBefore(now, 2)), until: null }
    case 'week':
      return { since: dayStartTs(daysBefore(now, (now.getDay() + 6) % 7)), until: null }
  }
}

// "起始 ~ 2025-03-01 12:00" and the like; "自定义时间段" when neither end is set.
export function rangeLabel(from: string, to: string): string {
  if (from === '' && to === '') return '自定义时间段'
  const side = (text: string, open: string) => (text === '' ? open : text.replace('T', ' '))
  return `${side(from, '起始')} ~ ${side(to, '现在')}`
}

export function billPeriodLabel(kind: BillRangeKind, from: string, to: string): string {
  switch (kind) {
    case 'bill':
      return '当前账单'
    case 'range':
      return rangeLabel(from, to)
    case '3days':
      return '近三天'
    case 'week':
      return '本周'
  }
}
