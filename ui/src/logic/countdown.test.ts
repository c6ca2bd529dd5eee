import { describe, expect, it } from 'vitest'
import { countdownText, secondsUntil } from './countdown'

describe('countdown', () => {
  const now = new Date(2025, 2, 1, 12, 0, 0).getTime()

  it.each([
    ['2025-03-01 12:02:05', '2:05'],
    ['2025-03-01 13:02:05', '62:05'],
    ['2025-03-01 12:00:00', '开奖中'],
    ['2025-03-01 11:59:00', '开奖中'],
    ['', '-'],
    ['下一期', '-'],
  ])('draw at %j shows %j', (drawTime, want) => {
    expect(countdownText(secondsUntil(drawTime, now))).toBe(want)
  })

  it('rounds to the nearest second', () => {
    expect(secondsUntil('2025-03-01 12:00:10', now + 400)).toBe(10)
    expect(secondsUntil('2025-03-01 12:00:10', now + 600)).toBe(9)
  })
})
