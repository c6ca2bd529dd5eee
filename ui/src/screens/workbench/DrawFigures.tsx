import { countdownText, secondsUntil } from '../../logic/countdown'
import { firstBallFigure, marketState } from '../../logic/drawFigures'
import { fixed2 } from '../../logic/amounts'
import { outageText, type DrawOutage } from '../../logic/drawOutage'
import type { GameConfig, LotteryDraw, LotteryState, PlayKind } from '../../logic/records'
import { DrawBalls } from '../../shell/components/DrawBalls'

interface DrawFiguresProps {
  lottery: LotteryState
  draws: LotteryDraw[]
  outage: DrawOutage | null
  config: GameConfig
  mainKind: PlayKind
  now: number
}

// The newest draw's balls and the figures of the open issue: the first ball
// of the last draw, the countdown, the market state and the odds; and, while
// the lottery gives no draws, since when it has not.
export function DrawFigures({ lottery, draws, outage, config, mainKind, now }: DrawFiguresProps) {
  const first = firstBallFigure(lottery, mainKind, draws)
  const market = marketState(config)
  const figures = [
    { label: '上期第一球', value: first.text, tone: first.tone },
    { label: '距开奖', value: countdownText(secondsUntil(lottery.draw_time, now)), tone: '' },
    { label: '盘口', value: market.text, tone: market.tone },
    { label: '赔率', value: fixed2(config.odds), tone: '' },
  ]
  return (
    <div className="wb-draw">
      <DrawBalls code={lottery.pre_draw_code} />
      <div className="figure-row">
        {figures.map((f) => (
          <div key={f.label} className="figure" data-figure={f.label}>
            <div className="figure-label">{f.label}</div>
            <div className={f.tone ? `figure-value ${f.tone}` : 'figure-value'}>{f.value}</div>
          </div>
        ))}
      </div>
      {outage !== null && (
        <div className="wb-outage" role="status" title={outage.reason}>
          {outageText(outage)}
        </div>
      )}
    </div>
  )
}
