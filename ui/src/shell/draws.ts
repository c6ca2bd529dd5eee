import type { LotteryDraw } from '../logic/records'
import { drawWord, type OutcomeWord } from '../logic/roundRules'
import { isDanSide } from '../logic/sides'

export interface DrawOutcome {
  // The number that decides: the sum in sum mode, else the first number.
  value: number
  word: OutcomeWord
  // Red for odd or small, blue for even or big.
  tone: 'dan' | 'shuang'
}

export function drawOutcome(draw: LotteryDraw, sumMode: boolean, bigSmall: boolean): DrawOutcome {
  const value = sumMode ? draw.sum_num : draw.first_num
  const word = drawWord(draw, sumMode, bigSmall)
  return { value, word, tone: isDanSide(word) ? 'dan' : 'shuang' }
}
