import type { LotteryDraw } from '../logic/records'

export interface DrawOutcome {
  // The number that decides: the sum in sum mode, else the first number.
  value: number
  word: '单' | '双' | '大' | '小'
  // Red for odd or small, blue for even or big.
  tone: 'dan' | 'shuang'
}

export function drawOutcome(draw: LotteryDraw, sumMode: boolean, bigSmall: boolean): DrawOutcome {
  const value = sumMode ? draw.sum_num : draw.first_num
  if (bigSmall) {
    const threshold = sumMode ? 14 : 5
    return value < threshold ? { value, word: '小', tone: 'dan' } : { value, word: '大', tone: 'shuang' }
  }
  return Math.abs(value) % 2 === 1 ? { value, word: '单', tone: 'dan' } : { value, word: '双', tone: 'shuang' }
}
