import { ArrowLeft, RefreshCw } from 'lucide-react'
import { Fragment, useMemo } from 'react'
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
import { RunningButton } from '../shell/components/RunningButton'
import { EmptyText } from '../shell/components/EmptyText'
import { Tabs } from '../shell/components/Tabs'
import { TimeRange } from '../shell/components/TimeRange'
import { formatAmount, signedTone } from '../shell/format'
import { billActions } from './billActions'
import './workbench/scores.css'
import './bill.css'

const kHeads = ['序号', '昵称', '总输赢', '总流水', '总抽水', '喊水', '余额']

// The figures of one line of a sheet: a player's or the "总" line.
function LineFigures({ line }: { line: BillLineTotals }) {
  return (
    <>
      <td className={`num ${signedTone(line.delta, true)}`}>{formatAmount(line.delta, true)}</td>
      <td className="num">{formatAmount(line.bet)}</td>
      <td className="num">{formatAmount(line.rake)}</td>
      <td className="num">{formatAmount(line.haul)}</td>
      <td className="num">{formatAmount(line.balance)}</td>
    </>
  )
}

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
            <LineFigures
              line={{ delta: p.total_delta, bet: p.total_bet, rake: p.total_rake, haul: p.total_haul, balance: p.balance }}
            />
          </tr>
        ))}
        <tr className="bill-total">
          <td>总</td>
          <td>—</td>
          <LineFigures line={totals} />
        </tr>
      </tbody>
    </table>
  )
}

// A " · "-joined line that breaks between its pieces only, never inside a
// word or between a figure and its label.
function BrokenAtDots({ text }: { text: string }) {
  const pieces = text.split(' · ')
  return pieces.map((piece, i) => (
    <Fragment key={i}>
      {i > 0 && ' · '}
      <span className="nowrap">{piece}</span>
    </Fragment>
  ))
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
          <div className="bill-summary">
            <BrokenAtDots text={billSummaryLine(billKind, billFrom, billTo, bill)} />
          </div>
          {gameStatus !== '' && <div className="bill-status">{gameStatus}</div>}
        </div>
        <Tabs
          className="bill-tabs"
          title="按结算时间筛选"
          tabs={billRangeTabs.map((t) => ({ value: t.kind, label: t.label }))}
          selected={billKind}
          onSelect={(kind) => void actions.setBillRange(kind)}
        />
        {billKind === 'range' && (
          <div className="bill-range">
            <TimeRange
              from={billFrom}
              to={billTo}
              onFrom={(text) => void actions.onBillFromChange(text)}
              onTo={(text) => void actions.onBillToChange(text)}
            />
          </div>
        )}
        <div className="bill-buttons">
          <button type="button" className="ghost" onClick={() => void actions.onRefresh()}>
            <RefreshCw size={16} aria-hidden />
            刷新
          </button>
          <RunningButton label="开新账单" run={actions.onOpenBill} />
          <RunningButton label="结账" className="primary" run={actions.onCloseBill} />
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
