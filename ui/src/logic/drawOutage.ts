import type { LogLine } from '../api/events'
import type { LotteryState } from './records'

// What the page knows of draws that stopped coming, from what the program
// already tells it: every turn of its lottery loop that got no draw logs
// "拉取开奖失败: …", and every turn that got one stamps the draw state with its
// local time (`server_time`). Page and program share the machine's clock.
export interface DrawOutage {
  // The newest draw state's stamp from before the failure ('' for none).
  lastDraw: string
  // When the page first heard of the failure, in the program's time form.
  heardAt: string
  // The newest failure line.
  reason: string
}

const kFetchFailed = '拉取开奖失败'

function twoDigits(n: number): string {
  return String(n).padStart(2, '0')
}

// The program's own form of a local time, "YYYY-MM-DD HH:mm:ss", which
// orders as text the way the times do.
export function localTimeText(d: Date): string {
  const date = `${d.getFullYear()}-${twoDigits(d.getMonth() + 1)}-${twoDigits(d.getDate())}`
  return `${date} ${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}:${twoDigits(d.getSeconds())}`
}

export function outageAfterLog(outage: DrawOutage | null, line: LogLine, lottery: LotteryState, now: Date): DrawOutage | null {
  if (!line.msg.startsWith(kFetchFailed)) return outage
  if (outage !== null) return { ...outage, reason: line.msg }
  return { lastDraw: lottery.server_time, heardAt: localTimeText(now), reason: line.msg }
}

// A draw state stamped after the failure was heard ends it; one stamped
// before it (a refresh that lagged) only tells a later last draw.
export function outageAfterState(outage: DrawOutage | null, lottery: LotteryState): DrawOutage | null {
  const stamp = lottery.server_time
  if (outage === null || stamp === '') return outage
  if (stamp > outage.heardAt) return null
  return stamp > outage.lastDraw ? { ...outage, lastDraw: stamp } : outage
}

// Since when no draw came: the last one taken, else since the page heard.
export function outageText(outage: DrawOutage): string {
  return `开奖未更新：自 ${outage.lastDraw || outage.heardAt} 起拉取开奖失败`
}
