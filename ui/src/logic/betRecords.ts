import { fixed2, plusFromZero, sumOf, toneFromZero, type Tone } from './amounts'
import type { PlayerBetRecord } from './records'
import { isDanSide } from './sides'

// "当前积分：… · 共 n 笔 · 总下注 … · 净输赢 …"; open bets count in both sums.
export function betRecordsLine(score: number, records: readonly PlayerBetRecord[]): string {
  const bet = sumOf(records, (r) => r.bet)
  const delta = sumOf(records, (r) => r.delta)
  return `当前积分：${fixed2(score)} · 共 ${records.length} 笔 · 总下注 ${fixed2(bet)} · 净输赢 ${fixed2(delta)}`
}

export interface BetRecordRow {
  issue: string
  direction: string
  danSide: boolean
  bet: string
  result: string
  resultTone: Tone
  remaining: string
}

export function betRecordRow(r: PlayerBetRecord): BetRecordRow {
  return {
    issue: String(r.issue),
    direction: r.direction,
    danSide: isDanSide(r.direction),
    bet: fixed2(r.bet),
    result: r.pending ? '待开奖' : plusFromZero(r.delta),
    resultTone: r.pending ? 'tone-warn' : toneFromZero(r.delta),
    remaining: r.pending ? '—' : fixed2(r.remaining),
  }
}
