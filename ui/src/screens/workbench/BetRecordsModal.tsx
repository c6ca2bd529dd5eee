import { RefreshCw } from 'lucide-react'
import { useEffect, useState } from 'react'
import { betRecordRow, betRecordsLine } from '../../logic/betRecords'
import type { GamePlayer, PlayerBetRecord } from '../../logic/records'
import { EmptyText } from '../../shell/components/EmptyText'
import { Modal } from '../../shell/components/Modal'
import { Spinner } from '../../shell/components/Spinner'
import { TableHead } from './TableHead'

const kBetRecordLimit = 120
const kHeads = ['期号', '方向', '下注', '本场输赢', '余额']

// A player's latest bets with their results; open bets wait for the draw.
export function BetRecordsModal({
  player,
  load,
  onClose,
}: {
  player: GamePlayer
  load: (playerWxid: string, limit: number) => Promise<PlayerBetRecord[]>
  onClose: () => void
}) {
  const [records, setRecords] = useState<PlayerBetRecord[]>([])
  const [loading, setLoading] = useState(false)

  const reload = async () => {
    setLoading(true)
    try {
      setRecords(await load(player.player_wxid, kBetRecordLimit))
    } catch {
      // The previous list stays; only the loading mark goes.
    } finally {
      setLoading(false)
    }
  }

  useEffect(() => {
    void reload()
    // Loads when opened for a player; "刷新" asks again.
  }, [player.player_wxid])

  let body
  if (loading) body = <EmptyText text="正在加载下注记录..." />
  else if (records.length === 0) body = <EmptyText text="该玩家暂无下注记录" />
  else
    body = (
      <table className="wb-table score-table">
          <TableHead heads={kHeads} numeric={['下注', '本场输赢', '余额']} />
        <tbody>
          {records.map((r, i) => {
            const row = betRecordRow(r)
            return (
              <tr key={`${r.issue}-${i}`}>
                <td>{row.issue}</td>
                <td>
                  <span className={row.danSide ? 'badge dan' : 'badge shuang'}>{row.direction}</span>
                </td>
                <td className="num">{row.bet}</td>
                <td className={`num ${row.resultTone}`}>{row.result}</td>
                <td className="num">{row.remaining}</td>
              </tr>
            )
          })}
        </tbody>
      </table>
    )

  return (
    <Modal
      title="下注记录"
      size="wide"
      onClose={onClose}
      onBackdrop={onClose}
      actions={
        <>
          <button type="button" className="ghost" disabled={loading} onClick={() => void reload()}>
            {loading ? <Spinner /> : <RefreshCw size={16} aria-hidden />}
            刷新
          </button>
          <button type="button" className="primary" onClick={onClose}>
            关闭
          </button>
        </>
      }
    >
      <div className="dialog-sub">
        <div className="dialog-name">{player.player_name || player.player_wxid}</div>
        <div className="muted-text">{betRecordsLine(player.score, records)}</div>
      </div>
      {body}
    </Modal>
  )
}
