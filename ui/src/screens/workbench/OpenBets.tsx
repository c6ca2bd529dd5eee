import { fixed2 } from '../../logic/amounts'
import { openBetsSubtitle, openBetsTitle } from '../../logic/betSummary'
import type { GameBet, PlayKind } from '../../logic/records'
import { isDanSide } from '../../logic/sides'
import { EmptyText } from '../../shell/components/EmptyText'

interface OpenBetsProps {
  issue: number
  bets: readonly GameBet[] // every bet of the issue, shills included
  counted: readonly GameBet[] // the ones the subtitle adds up
  mainKind: PlayKind
}

export function OpenBets({ issue, bets, counted, mainKind }: OpenBetsProps) {
  return (
    <section className="wb-block">
      <div className="block-head">
        <h3 className="card-title">{openBetsTitle(issue)}</h3>
        <span className="card-note">{openBetsSubtitle(counted, mainKind)}</span>
      </div>
      {bets.length === 0 ? (
        <EmptyText text="本期暂无下注" />
      ) : (
        <ul className="open-bets">
          {bets.map((bet) => (
            <li key={bet.id} className="open-bet">
              <span className="open-bet-who">
                <span className="open-bet-name">{bet.player_name || bet.player_wxid}</span>
                <span className="open-bet-id">{bet.player_wxid}</span>
              </span>
              <span className={isDanSide(bet.direction) ? 'badge dan' : 'badge shuang'}>{bet.direction}</span>
              <span className="open-bet-amount">{fixed2(bet.amount)}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  )
}
