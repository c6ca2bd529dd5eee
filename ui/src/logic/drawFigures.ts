import type { Figure } from './amounts'
import type { GameConfig, LotteryDraw, LotteryState, PlayKind } from './records'
import { drawWord, isOdd, showsBigSmall } from './roundRules'
import { isDanSide } from './sides'

const kBallCount = 5

// The balls of the newest draw; five "-" while none is known.
export function drawBalls(preDrawCode: string): string[] {
  if (preDrawCode === '') return Array<string>(kBallCount).fill('-')
  return preDrawCode.split(',').map((b) => b.trim())
}

// The colour of the first ball: odd as 单, even as 双; a placeholder stays plain.
export function firstBallSide(ball: string): 'dan' | 'shuang' | null {
  const n = Number(ball)
  if (ball === '' || !Number.isInteger(n)) return null
  return isOdd(n) ? 'dan' : 'shuang'
}

// A draw the program has not judged (not listed yet): no verdicts.
export const kUnjudgedDraw: LotteryDraw = {
  issue: 0,
  code: '',
  first_num: 0,
  sum_num: 0,
  direction: '',
  draw_time: '',
  create_time: 0,
  sum_direction: '',
  first_size: '',
  sum_size: '',
}

// "7 单", "3 小" and the like for the newest draw's first number, in the
// words the program sent with that draw's record in `draws`.
export function firstBallFigure(lottery: LotteryState, kind: PlayKind, draws: readonly LotteryDraw[] = []): Figure {
  if (lottery.pre_draw_code === '') return { text: '-', tone: '' }
  const n = lottery.first_num
  const sent = draws.find((d) => d.issue === lottery.pre_draw_issue)
  const draw = sent ?? { ...kUnjudgedDraw, first_num: n }
  const word = drawWord(draw, false, showsBigSmall(kind))
  return { text: `${n} ${word}`, tone: isDanSide(word) ? 'tone-dan' : 'tone-shuang' }
}

export function marketState(config: GameConfig): Figure {
  if (config.betting_locked) return { text: '已封盘', tone: 'tone-warn' }
  return { text: config.enabled ? '下注中' : '未开始', tone: 'tone-ok' }
}
