import { roundCard } from '../../logic/roundDetails'
import type { GameRound } from '../../logic/records'
import { EmptyText } from '../../shell/components/EmptyText'
import { formatDateTime } from '../../shell/format'

// The last settled rounds, newest first, each with its figures and player lines.
export function SettledRounds({ rounds, rakeRate }: { rounds: readonly GameRound[]; rakeRate: number }) {
  return (
    <section className="wb-block">
      <h3 className="card-title">最近结算明细</h3>
      {rounds.length === 0 ? (
        <EmptyText text="暂无已结算期次" />
      ) : (
        <div className="round-cards">
          {rounds.map((round) => {
            const card = roundCard(round, rakeRate, formatDateTime)
            return (
              <article key={round.id} className="round-card">
                <div className="round-head">
                  <div>
                    <div className="round-title">{card.title}</div>
                    <div className="round-sub">{card.subtitle}</div>
                  </div>
                  <div className={`round-result ${card.resultTone}`}>{card.result}</div>
                </div>
                <div className="round-figures">
                  {card.figures.map((f) => (
                    <span key={f}>{f}</span>
                  ))}
                </div>
                {card.lines.length === 0 ? (
                  <div className="round-empty">本场无人下注</div>
                ) : (
                  <table className="wb-table">
                    <thead>
                      <tr>
                        <th>昵称</th>
                        <th>方向</th>
                        <th>下注</th>
                        <th>本局输赢</th>
                        <th>余额</th>
                      </tr>
                    </thead>
                    <tbody>
                      {card.lines.map((line, i) => (
                        <tr key={i}>
                          <td>{line.name}</td>
                          <td>
                            <span className={line.danSide ? 'badge dan' : 'badge shuang'}>{line.direction}</span>
                          </td>
                          <td>{line.bet}</td>
                          <td className={line.deltaTone}>{line.delta}</td>
                          <td>{line.remaining}</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                )}
              </article>
            )
          })}
        </div>
      )}
    </section>
  )
}
