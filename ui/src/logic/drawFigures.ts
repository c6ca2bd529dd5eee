import type { Figure } from './amounts'
import type { GameConfig, LotteryState, PlayKind } from './records'

const kBallCount = 5

// The balls of the newest draw; five "-" while none is known.
export function drawBalls(preDrawCode: string): string[] {
  if (preDrawCode === '') return Array<string>(kBallCount).fill('-')
  return preDrawCode.split(',').map((b) => b.trim())
}

function isOdd(n: number): boolean {
  return Math.abs(n) % 2 === 1
}

// The colour of the first ball: odd as 单, even as 双; a placeholder stays plain.
export function firstBallSide(ball: string): 'dan' | 'shuang' | null {
  const n = Number(ball)
  if (ball === '' || !Number.isInteger(n)) return null
  return isOdd(n) ? 'dan' : 'shuang'
}

// "7 单", "3 小" and the like for the newest draw's first number.
export function firstBallFigure(lottery: LotteryState, kind: PlayKind): Figure {
  if (lottery.pre_draw_code === '') return { text: '-', tone: '' }
  const n = lottery.first_num
  if (kind === '大小') {
    const small = n < 5
    return { text: `${n} ${small ? '小' : '大'}`, tone: small ? 'tone-dan' : 'tone-shuang' }
  }
  return { text: `${n} ${isOdd(n) ? '单' : '双'}`, tone: isOdd(n) ? 'tone-dan' : 'tone-shuang' }
}

export function marketState(config: GameConfig): Figure {
  if (config.betting_locked) return { text: '已封盘', tone: 'tone-warn' }
  return { text: config.enabled ? '下注中' : '未开始', tone: 'tone-ok' }
}
