import { fixed2, plusFromZero, sumOf, toneFromZero, type Tone } from './amounts'
import { parseDateTimeLocal, rangeLabel, type TimeWindow } from './period'
import { isManager } from './players'
import type { GamePlayer, ScoreRecord, ScoreSummary } from './records'

export type ScoreDateKind = 'all' | 'range'

export function scoreWindow(kind: ScoreDateKind, from: string, to: string): TimeWindow {
  if (kind === 'all') return { since: null, until: null }
  return { since: parseDateTimeLocal(from), until: parseDateTimeLocal(to) }
}

export function scoreFilterLabel(kind: ScoreDateKind, from: string, to: string): string {
  return kind === 'all' ? '全部日期' : rangeLabel(from, to)
}

// What a clearing button removes and how its confirmation names it:
// "清空全部" ignores the date filter.
export function clearScope(
  scope: 'window' | 'all',
  kind: ScoreDateKind,
  from: string,
  to: string,
): { window: TimeWindow; label: string } {
  if (scope === 'all') return { window: { since: null, until: null }, label: '全部' }
  return { window: scoreWindow(kind, from, to), label: scoreFilterLabel(kind, from, to) }
}

export function clearScoreConfirm(label: string): string {
  return `确认清空${label}上下分记录？此操作不会改变玩家余额。`
}

export interface OperatorOption {
  id: string // "" for all operators
  name: string
}

// The operator filter's choices: everyone, the back office, the room's
// managers, then whoever moved points in the loaded records. An id met again
// keeps its place and takes the later name.
export function operatorOptions(players: readonly GamePlayer[], records: readonly ScoreRecord[]): OperatorOption[] {
  const names = new Map<string, string>([
    ['', '全部操作人'],
    ['super_admin', '后台超级管理员'],
  ])
  for (const p of players) if (isManager(p)) names.set(p.player_wxid, p.player_name || p.player_wxid)
  for (const r of records) {
    if (r.operator_wxid !== '') names.set(r.operator_wxid, r.operator_name || r.operator_wxid)
  }
  return [...names].map(([id, name]) => ({ id, name }))
}

// Changes whenever a player's balance or point totals change, which is when
// the records panel has something new to show.
export function playersFingerprint(players: readonly GamePlayer[]): string {
  return players.map((p) => [p.player_wxid, p.score, p.total_up, p.total_down, p.update_time].join(':')).join('|')
}

export interface ScoreRecordRow {
  time: string
  operator: string
  operatorHover: string
  target: string
  targetHover: string
  up: boolean // the badge: "上分" in ok colour, else "下分" in error colour
  kind: '上分' | '下分'
  amount: string
  amountTone: Tone
  balanceAfter: string
  operatorBalance: string
  operatorBalanceTone: Tone
  source: string
}

export function scoreRecordRow(r: ScoreRecord, formatDateTime: (ts: number) => string): ScoreRecordRow {
  const up = r.delta >= 0
  const operatorBalance = r.operator_balance_after ?? 0
  return {
    time: formatDateTime(r.create_time),
    operator: r.operator_name || r.operator_wxid || '-',
    operatorHover: r.operator_name || r.operator_wxid,
    target: r.target_name || r.target_wxid || '-',
    targetHover: r.target_name || r.target_wxid,
    up,
    kind: up ? '上分' : '下分',
    amount: `${up ? '+' : '-'}${fixed2(Math.abs(r.delta))}`,
    amountTone: up ? 'tone-ok' : 'tone-dan',
    balanceAfter: fixed2(r.balance_after),
    operatorBalance: operatorBalance === 0 ? '—' : fixed2(operatorBalance),
    operatorBalanceTone: operatorBalance === 0 ? 'is-zero' : '',
    source: r.source || '-',
  }
}

export interface TotalsCell {
  label: string
  value: string
  tone: Tone
}

// The back office's moves in the window.
export function scoreTotalsCells(s: ScoreSummary): TotalsCell[] {
  return [
    { label: '超管总上分', value: fixed2(s.total_up), tone: 'tone-ok' },
    { label: '超管总下分', value: fixed2(s.total_down), tone: 'tone-dan' },
    { label: '差额', value: plusFromZero(s.diff), tone: toneFromZero(s.diff) },
  ]
}

export type ScoreLogMode = 'target' | 'operator'

export function scoreLogTitle(mode: ScoreLogMode): string {
  return mode === 'target' ? '上下分记录' : '管理上下分明细（TA给别人）'
}

export function scoreLogEmptyText(mode: ScoreLogMode): string {
  return mode === 'target' ? '该玩家暂无上下分记录' : '该管理暂无上下分记录'
}

// The line under the player's name. In target mode the figures are the
// player's row as it was when the dialog opened.
export function scoreLogLine(
  mode: ScoreLogMode,
  player: GamePlayer,
  records: readonly ScoreRecord[],
  filterLabel: string,
): string {
  if (mode === 'operator') {
    const up = sumOf(records, (r) => (r.delta > 0 ? r.delta : 0))
    const down = Math.abs(sumOf(records, (r) => (r.delta < 0 ? r.delta : 0)))
    return `该管理给别人上下分共 ${records.length} 笔 · 上分 ${fixed2(up)} · 下分 ${fixed2(down)} · ${filterLabel}`
  }
  return `当前积分：${fixed2(player.score)} · 上分 ${fixed2(player.total_up)} · 下分 ${fixed2(player.total_down)} · ${filterLabel}`
}
