import { RefreshCw } from 'lucide-react'
import { useEffect, useState } from 'react'
import type { ScoreRecord } from '../../logic/records'
import { scoreLogEmptyText, scoreLogLine, scoreLogTitle } from '../../logic/scoreRecords'
import { Modal } from '../../shell/components/Modal'
import { Spinner } from '../../shell/components/Spinner'
import type { ScoreDesk, ScoreLogTarget } from './scoreDesk'
import { ScoreRecordList } from './ScoreRecordList'

const kLogLimit = 120

// One player's score records: those he received (target mode) or those an
// admin gave others (operator mode), in the panel's date window.
export function ScoreLogModal({ desk, target }: { desk: ScoreDesk; target: ScoreLogTarget }) {
  const { player, mode } = target
  const [records, setRecords] = useState<ScoreRecord[]>([])
  const [loading, setLoading] = useState(false)
  const { actions, dateWindow, logSeq, logEmptySeq } = desk
  const id = player.player_wxid

  const load = async () => {
    setLoading(true)
    try {
      const asTarget = mode === 'target'
      setRecords(await actions.onLoadScoreRecords(asTarget ? id : null, asTarget ? null : id, kLogLimit, dateWindow))
    } catch {
      // The list shown stays; the loading mark goes.
    } finally {
      setLoading(false)
    }
  }

  // Loads at opening, at each reload asked by the panel or the score dialog,
  // and whenever the date filter changes.
  useEffect(() => {
    void load()
  }, [logSeq, dateWindow, actions, id, mode])

  useEffect(() => {
    if (logEmptySeq > 0) setRecords([])
  }, [logEmptySeq])

  return (
    <Modal
      title={scoreLogTitle(mode)}
      size="wide"
      onClose={desk.closeLog}
      onBackdrop={desk.closeLog}
      actions={
        <>
          <button type="button" className="ghost" disabled={loading} onClick={() => void load()}>
            {loading ? <Spinner /> : <RefreshCw size={16} aria-hidden />}
            刷新
          </button>
          <button type="button" className="primary" onClick={desk.closeLog}>
            关闭
          </button>
        </>
      }
    >
      <div className="dialog-sub">
        <div className="dialog-name">{player.player_name || player.player_wxid}</div>
        <div className="muted-text">{scoreLogLine(mode, player, records, desk.filterLabel)}</div>
      </div>
      <ScoreRecordList records={records} loading={loading} emptyText={scoreLogEmptyText(mode)} compact />
    </Modal>
  )
}
