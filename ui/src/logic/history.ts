import { fixed2, plusFromZero, toneFromZero, type Tone } from './amounts'
import type { PlayerLifetimeStat, ScoreRecord, WinArchiveEntry } from './records'

export type HistoryTab = 'summary' | 'flow' | 'win'

// The tab labels carry the length of each whole list, not of the filtered one.
export function historyTabs(lifetime: number, archive: number, wins: number): Array<{ tab: HistoryTab; label: string }> {
  return [
    { tab: 'summary', label: `每个号的历史汇总（${lifetime}）` },
    { tab: 'flow', label: `上下分流水（${archive}）` },
    { tab: 'win', label: `输赢流水（${wins}）` },
  ]
}

function matcher(search: string): (...fields: string[]) => boolean {
  const q = search.trim().toLowerCase()
  return (...fields) => q === '' || fields.some((f) => f.toLowerCase().includes(q))
}

export function filterLifetime(list: readonly PlayerLifetimeStat[], search: string): PlayerLifetimeStat[] {
  const hit = matcher(search)
  return list.filter((s) => hit(s.player_name, s.player_wxid))
}

export function filterArchive(list: readonly ScoreRecord[], search: string): ScoreRecord[] {
  const hit = matcher(search)
  return list.filter((r) => hit(r.target_name, r.target_wxid, r.operator_name))
}

export function filterWins(list: readonly WinArchiveEntry[], search: string): WinArchiveEntry[] {
  const hit = matcher(search)
  return list.filter((w) => hit(w.player_name, w.player_wxid))
}

export interface LifetimeRow {
  name: string
  hover: string
  win: string
  winTone: Tone
  up: string
  down: string
  net: string
  netTone: Tone
  bet: string
  rounds: string
  winRows: string
  winRowsHover: string
  lastAdjust: string
}

export function lifetimeRow(s: PlayerLifetimeStat, formatDateTime: (ts: number) => string): LifetimeRow {
  return {
    name: s.player_name || s.player_wxid,
    hover: s.player_wxid,
    win: plusFromZero(s.lifetime_win),
    winTone: toneFromZero(s.lifetime_win),
    up: fixed2(s.archive_up),
    down: fixed2(s.archive_down),
    net: plusFromZero(s.archive_net),
    netTone: toneFromZero(s.archive_net),
    bet: fixed2(s.lifetime_bet),
    rounds: String(s.lifetime_rounds),
    winRows: s.win_rows > 0 ? `${s.win_rows} 期` : '—',
    winRowsHover: `档案里 ${s.win_rows} 期，合计 ${fixed2(s.win_sum)}`,
    lastAdjust: s.last_adjust_time > 0 ? formatDateTime(s.last_adjust_time) : '—',
  }
}

export type WinOutcome = '改单' | '赢' | '输'

export interface WinRow {
  time: string
  issue: string
  name: string
  hover: string
  direction: string
  bet: string
  draw: string
  outcome: WinOutcome // "改单" in warning colour, "赢" ok, "输" error
  delta: string
  deltaTone: Tone
  rake: string
  balanceAfter: string
}

export function winRow(w: WinArchiveEntry, formatDateTime: (ts: number) => string): WinRow {
  const draw = (w.draw_code || '-') + (w.win_dir !== '' ? `(${w.win_dir})` : '')
  return {
    time: formatDateTime(w.create_time),
    issue: String(w.display_issue > 0 ? w.display_issue : w.round_no),
    name: w.player_name || w.player_wxid,
    hover: w.player_wxid,
    direction: w.direction || '-',
    bet: fixed2(w.bet_amount),
    draw,
    // A correction row records a difference, not a win or a loss.
    outcome: w.kind === 'resettle' ? '改单' : w.won ? '赢' : '输',
    delta: plusFromZero(w.delta),
    deltaTone: toneFromZero(w.delta),
    rake: w.rake > 0 ? fixed2(w.rake) : '—',
    balanceAfter: fixed2(w.balance_after),
  }
}
