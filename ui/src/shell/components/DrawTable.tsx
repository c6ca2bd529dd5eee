import type { LotteryDraw } from '../../logic/records'
import { drawOutcome } from '../draws'
import { EmptyText } from './EmptyText'

interface DrawTableProps {
  draws: LotteryDraw[]
  limit?: number
  sumMode?: boolean
  bigSmall?: boolean
}

export function DrawTable({ draws, limit = 30, sumMode = false, bigSmall = false }: DrawTableProps) {
  if (draws.length === 0) return <EmptyText text="暂无开奖记录（启动监听后会自动拉取）" />
  return (
    <div className="draw-table-wrap">
      <table className="draw-table">
        <colgroup>
          <col className="col-issue" />
          <col />
          <col className="col-value" />
          <col className="col-word" />
          <col className="col-time" />
        </colgroup>
        <thead>
          <tr>
            <th>期号</th>
            <th>开奖号码</th>
            <th>{sumMode ? '和值(特码)' : '第一球'}</th>
            <th>{bigSmall ? '大小' : '单双'}</th>
            <th>开奖时间</th>
          </tr>
        </thead>
        <tbody>
          {draws.slice(0, limit).map((draw) => {
            const outcome = drawOutcome(draw, sumMode, bigSmall)
            const balls = draw.code === '' ? [] : draw.code.split(',')
            return (
              <tr key={`${draw.issue}-${draw.draw_time}`}>
                <td>{draw.issue}</td>
                <td className="draw-balls">
                  <span className="balls">
                    {balls.map((ball, i) => (
                      <span key={i} className={i === 0 && !sumMode ? `ball small ${outcome.tone}` : 'ball small'}>
                        {ball}
                      </span>
                    ))}
                  </span>
                </td>
                <td className={`tone-${outcome.tone}`}>{outcome.value}</td>
                <td>
                  <span className={`badge ${outcome.tone}`}>{outcome.word}</span>
                </td>
                <td className="draw-time">{draw.draw_time || '-'}</td>
              </tr>
            )
          })}
        </tbody>
      </table>
    </div>
  )
}
