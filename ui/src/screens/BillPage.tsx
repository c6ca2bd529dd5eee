import { ArrowLeft, RefreshCw } from 'lucide-react'
import { useMemo } from 'react'
import { useFrame } from '../app/useFrame'
import {
  billSessionHead,
  billSummaryHead,
  billSummaryLine,
  billTitle,
  billTotals,
  hasBillSheets,
  playerLineTotals,
  type BillLineTotals,
} from '../logic/bill'
import { billRangeTabs } from '../logic/period'
import type { BillPlayer } from '../logic/records'
import { EmptyText } from '../shell/components/EmptyText'
import { formatAmount, signedTone } from '../shell/format'
import { billActions } from './billActions'
import './workbench/scores.css'
import './bill.css'

const kHeads = ['序号', '昵称', '总输赢', '总流水', '总抽水', '喊水', '余额']

function Sheet({ players, totals }: { players: readonly BillPlayer[]; totals: BillLineTotals }) {
  return (
    <table className="bill-table">
      <thead>
        <tr>
          {kHeads.map((h) => (
            <th key={h}>{h}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {players.map((p, i) => (
          <tr key={p.player_wxid || i}>
            <td>{i + 1}</td>
            <td>{p.player_name || p.player_wxid}</td>
            <td className={`num ${signedTone(p.total_delta, true)}`}>{formatAmount(p.total_delta, true)}</td>
            <td className="num">{formatAmount(p.total_bet)}</td>
            <td className="num">{formatAmount(p.total_rake)}</td>
            <td className="num">{formatAmount(p.total_haul)}</td>
            <td className="num">{formatAmount(p.balance)}</td>
          </tr>
        ))}
        <tr className="bill-total">
          <td>总</td>
          <td>—</td>
          <td className={`num ${signedTone(totals.delta, true)}`}>{formatAmount(totals.delta, true)}</td>
          <td className="num">{formatAmount(totals.bet)}</td>
          <td className="num">{formatAmount(totals.rake)}</td>
          <td className="num">{formatAmount(totals.haul)}</td>
          <td className="num">{formatAmount(totals.balance)}</td>
        </tr>
      </tbody>
    </table>
  )
}

// The bill of the room for a chosen period: a summary sheet of all players
// and one sheet per session; the bill is opened anew or closed from here.
export function BillPage() {
  const { state, frame, gameKey } = useFrame()
  const { rooms, selectedRoom, bill, billKind, billFrom, billTo, gameStatus } = state
  const actions = useMemo(() => billActions(frame, gameKey), [frame, gameKey])

  return (
    <div className="bill-page">
      <div className="card bill-toolbar">
        <button type="button" className="ghost" onClick={actions.onBack}>
          <ArrowLeft size={16} aria-hidden />
          返回游戏
        </button>
        <div className="bill-heading">
          <h2 className="bill-title">{billTitle(rooms, selectedRoom || rooms[0]?.room_wxid || '')}</h2>
          <div className="bill-summary">{billSummaryLine(billKind, billFrom, billTo, bill, gameStatus)}</div>
        </div>
        <div className="bill-tabs segmented" role="tablist" title="按结算时间筛选">
          {billRangeTabs.map((t) => (
            <button
              key={t.kind}
              type="button"
              role="tab"
              aria-selected={t.kind === billKind}
              className={t.kind === billKind ? 'active' : ''}
              onClick={() => void actions.setBillRange(t.kind)}
            >
              {t.label}
            </button>
          ))}
        </div>
        {billKind === 'range' && (
          <div className="bill-range">
            <input
              type="datetime-local"
              aria-label="开始时间"
              title="开始时间（精确到分钟）"
              value={billFrom}
              onChange={(e) => void actions.onBillFromChange(e.target.value)}
            />
            <span className="range-sep">~</span>
            <input
              type="datetime-local"
              aria-label="结束时间"
              title="结束时间（留空 = 到现在）"
              value={billTo}
              onChange={(e) => void actions.onBillToChange(e.target.value)}
            />
          </div>
        )}
        <div className="bill-buttons">
          <button type="button" className="ghost" onClick={() => void actions.onRefresh()}>
            <RefreshCw size={16} aria-hidden />
            刷新
          </button>
          <button type="button" className="ghost" onClick={() => void actions.onOpenBill()}>
            开新账单
          </button>
          <button type="button" className="primary" onClick={() => void actions.onCloseBill()}>
            结账
          </button>
        </div>
      </div>

      {hasBillSheets(bill) ? (
        <div className="card bill-sheets">
          <div className="bill-block bill-block-summary">
            <h3 className="bill-block-head">{billSummaryHead(bill)}</h3>
            <Sheet players={bill.players} totals={billTotals(bill)} />
          </div>
          {bill.sessions.map((s) => (
            <div key={s.session_no} className="bill-block">
              <h3 className="bill-block-head">{billSessionHead(s)}</h3>
              <Sheet players={s.players} totals={playerLineTotals(s.players)} />
            </div>
          ))}
        </div>
      ) : (
        <div className="card">
          <EmptyText text="该时间范围内暂无已结算场次" />
        </div>
      )}
    </div>
  )
}
