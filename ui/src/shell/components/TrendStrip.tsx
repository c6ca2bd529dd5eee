import type { LotteryDraw } from '../../logic/records'
import { drawOutcome } from '../draws'

const kStripDraws = 20

// The last draws as discs, oldest left, newest right; `draws` come newest
// first.
export function TrendStrip({ draws, sumMode = false, bigSmall = false }: { draws: LotteryDraw[]; sumMode?: boolean; bigSmall?: boolean }) {
  const shown = draws.slice(0, kStripDraws).reverse()
  if (shown.length === 0) return <div className="trend-strip empty">暂无开奖记录</div>
  return (
    <div className="trend-strip">
      {shown.map((draw) => {
        const outcome = drawOutcome(draw, sumMode, bigSmall)
        const tip = `${draw.issue} ${draw.code}${sumMode ? ` 和${draw.sum_num}` : ''}`
        return (
          <span key={`${draw.issue}-${draw.draw_time}`} className={`trend-disc ${outcome.tone}`} title={tip}>
            {outcome.word}
          </span>
        )
      })}
    </div>
  )
}
