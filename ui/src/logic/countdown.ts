import { readLocalDateTime } from './period'

// Seconds from now (milliseconds since the epoch) to a draw time written
// "YYYY-MM-DD HH:MM:SS" in local time; NaN when the text is empty or unreadable.
export function secondsUntil(text: string, nowMs: number): number {
  if (text === '') return NaN
  const at = readLocalDateTime(text.replace(' ', 'T'))
  if (at === null) return NaN
  return Math.round((at.getTime() - nowMs) / 1000)
}

// "2:05", "62:05"; "开奖中" once the draw is due; "-" when no time is known.
export function countdownText(seconds: number): string {
  if (Number.isNaN(seconds)) return '-'
  if (seconds <= 0) return '开奖中'
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`
}
