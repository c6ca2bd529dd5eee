import type { LogLine } from '../api/events'

export const kRunLogLimit = 120

// The run log is newest first; a new line goes to the head and only the
// newest kRunLogLimit lines stay.
export function withLogLine(lines: readonly LogLine[], line: LogLine): LogLine[] {
  const next = [line, ...lines]
  if (next.length > kRunLogLimit) next.length = kRunLogLimit
  return next
}

function text(value: unknown): string {
  if (typeof value === 'string') return value
  return value === null || value === undefined ? '' : String(value)
}

// A "bot:log" payload as a line, whatever the program put in it.
export function logLineOf(payload: unknown): LogLine {
  const p = (typeof payload === 'object' && payload !== null ? payload : {}) as Record<string, unknown>
  return { level: text(p.level), msg: text(p.msg) }
}

// A rejected command hands the page its error text; anything else thrown is
// turned into text the same way.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return text(error)
}

export { text as textOf }
