import { History, RefreshCw, Trash2 } from 'lucide-react'
import { useEffect, useState } from 'react'
import { useFrame } from '../../app/useFrame'
import type { HistoryTab } from '../../logic/history'
import type { ScoreRecord, ScoreSummary } from '../../logic/records'
import {
  clearScope,
  clearScoreConfirm,
  operatorOptions,
  playersFingerprint,
  scoreTotalsCells,
  type ScoreDateKind,
} from '../../logic/scoreRecords'
import { Spinner } from '../../shell/components/Spinner'
import { TimeRange } from '../../shell/components/TimeRange'
import { browserDialogs } from './gameActions'
import { HistoryModal } from './HistoryModal'
import type { ScoreDesk } from './scoreDesk'
import { ScoreRecordList } from './ScoreRecordList'
import './scores.css'

export interface ScoreRecordsPanelProps {
  // The same desk the players grid gets (`useScoreDesk`).
  desk: ScoreDesk
}

const kPanelLimit = 80
const kNoTotals: ScoreSummary = { total_up: 0, total_down: 0, diff: 0 }

// The room's score moves in the chosen window, the back office's totals and
// the clearing buttons, with the permanent history a click away.
export function ScoreRecordsPanel({ desk }: ScoreRecordsPanelProps) {
  const { state, gameKey } = useFrame()
  const { players } = state
  const { actions, dateKind, from, to, dateWindow } = desk
  const [operator, setOperator] = useState('')
  const [records, setRecords] = useState<ScoreRecord[]>([])
  const [totals, setTotals] = useState<ScoreSummary>(kNoTotals)
  const [loading, setLoading] = useState(false)
  const [historyOpen, setHistoryOpen] = useState(false)
  const [historyTab, setHistoryTab] = useState<HistoryTab>('summary')
  const fingerprint = playersFingerprint(players)

  const load = async () => {
    if (gameKey === '') {
      setRecords([])
      return
    }
    setLoading(true)
    try {
      const [list, summary] = await Promise.all([
        actions.onLoadScoreRecords(null, operator || null, kPanelLimit, dateWindow),
        actions.onLoadSuperAdminSummary(dateWindow),
      ])
      setRecords(list)
      setTotals(summary)
    } catch {
      // What is shown stays; the next change or refresh asks again.
    } finally {
      setLoading(false)
    }
  }

  useEffect(() => {
    void load()
  }, [gameKey, operator, dateWindow, fingerprint, desk.panelSeq])

  const clear = async (scope: 'window' | 'all') => {
    const { window, label } = clearScope(scope, dateKind, from, to)
    if (!browserDialogs.confirm(clearScoreConfirm(label))) return
    await actions.onClearScoreRecords(window)
    await load()
    if (desk.log !== null) desk.reloadLog()
  }

  return (
    <section className="card wb-score-records">
      <div className="panel-head">
        <div>
          <h3 className="card-title">上下分记录</h3>
          <div className="card-note">查看后台或管理员给玩家上下分的流水 · {desk.filterLabel}</div>
        </div>
        <div className="panel-tools">
          <select
            title="按时间筛选"
            aria-label="按时间筛选"
            value={dateKind}
            onChange={(e) => desk.setDateKind(e.target.value as ScoreDateKind)}
          >
            <option value="all">全部日期</option>
            <option value="range">自定义时间段</option>
          </select>
          {dateKind === 'range' && (
            <TimeRange from={from} to={to} onFrom={desk.setFrom} onTo={desk.setTo} />
          )}
          <select title="按操作人筛选" aria-label="按操作人筛选" value={operator} onChange={(e) => setOperator(e.target.value)}>
            {operatorOptions(players, records).map((o) => (
              <option key={o.id} value={o.id}>
                {o.name}
              </option>
            ))}
          </select>
          <button type="button" className="ghost small" title="刷新上下分记录" disabled={loading} onClick={() => void load()}>
            {loading ? <Spinner /> : <RefreshCw size={15} aria-hidden />}
            刷新
          </button>
          <button
            type="button"
            className="ghost small"
            title="查看永久保存的上下分记录与每个号的历史总输赢，清空按钮不会影响这里"
            onClick={() => setHistoryOpen(true)}
          >
            <History size={15} aria-hidden />
            历史记录
          </button>
          {dateKind === 'range' && (
            <button
              type="button"
              className="danger-ghost small"
              title="清空所选时间段的上下分记录"
              disabled={loading}
              onClick={() => void clear('window')}
            >
              清空该时段
            </button>
          )}
          <button
            type="button"
            className="danger-ghost small"
            title="清空全部上下分记录"
            disabled={loading}
            onClick={() => void clear('all')}
          >
            <Trash2 size={15} aria-hidden />
            清空全部
          </button>
        </div>
      </div>

      <div className="totals-strip">
        {scoreTotalsCells(totals).map((c) => (
          <div key={c.label} className="totals-cell">
            <div className="totals-label">{c.label}</div>
            <div className={`totals-value ${c.tone}`}>{c.value}</div>
          </div>
        ))}
      </div>

      <ScoreRecordList records={records} loading={loading} emptyText="暂无上下分记录" />

      {historyOpen && (
        <HistoryModal actions={actions} tab={historyTab} setTab={setHistoryTab} onClose={() => setHistoryOpen(false)} />
      )}
    </section>
  )
}
