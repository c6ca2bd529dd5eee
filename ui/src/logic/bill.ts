import { fixed2, sumOf } from './amounts'
import { billPeriodLabel, type BillRangeKind } from './period'
import type { BillPlayer, BillSession, BillSummary, MonitorRoom } from './records'
import { roomNameOf } from './roomKey'

export function billTitle(rooms: readonly MonitorRoom[], selectedRoom: string): string {
  return roomNameOf(rooms, selectedRoom) || '账单'
}

// The toolbar's summary: the period and the bill's totals once one is shown.
// It holds the bill's figures only; the game status line stands apart.
export function billSummaryLine(kind: BillRangeKind, from: string, to: string, bill: BillSummary | null): string {
  let line = billPeriodLabel(kind, from, to)
  if (bill !== null) {
    const rounds = bill.rounds?.length ?? 0
    line +=
      ` · ${bill.sessions.length} 局 · ${rounds} 期 · 流水 ${fixed2(bill.total_bet)} · 抽水 ${fixed2(bill.total_rake)}` +
      ` · 喊水 ${fixed2(bill.total_haul ?? 0)} · 对冲水 ${fixed2(bill.total_hedge_rake ?? 0)}`
  }
  return line
}

export interface BillLineTotals {
  delta: number
  bet: number
  rake: number
  haul: number
  balance: number
}

// A sheet's "总" line summed over its own player lines.
export function playerLineTotals(players: readonly BillPlayer[]): BillLineTotals {
  return {
    delta: sumOf(players, (p) => p.total_delta),
    bet: sumOf(players, (p) => p.total_bet),
    rake: sumOf(players, (p) => p.total_rake),
    haul: sumOf(players, (p) => p.total_haul),
    balance: sumOf(players, (p) => p.balance),
  }
}

// The summary sheet's "总" line: the bill's own totals, and the balances of
// its players (the bill carries no balance total).
export function billTotals(bill: BillSummary): BillLineTotals {
  return {
    delta: bill.total_delta,
    bet: bill.total_bet,
    rake: bill.total_rake,
    haul: bill.total_haul ?? 0,
    balance: sumOf(bill.players, (p) => p.balance),
  }
}

export function billSummaryHead(bill: BillSummary): string {
  return `汇总 · 全部 ${bill.sessions.length} 局 / ${bill.rounds.length} 期`
}

export function billSessionHead(session: BillSession): string {
  return `第 ${session.session_no} 局 · ${session.rounds.length} 期`
}

// No bill, or one without sessions, shows "该时间范围内暂无已结算场次".
export function hasBillSheets(bill: BillSummary | null): bill is BillSummary {
  return bill !== null && bill.sessions.length > 0
}
