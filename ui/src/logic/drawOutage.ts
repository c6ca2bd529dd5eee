import type { LogLine } from '../api/events'
import type { LotteryState } from './records'

// What the page knows of draws that stopped coming, from what the program
// already tells it: every turn of its lottery loop that got no draw logs
// "拉取开奖失败: …", and every turn that got one stamps the draw state with its
// time (`server_time`).
export interface DrawOutage {
  // The last time a draw came in (or, when none came since the program
  // started, the time the page first heard of the failure).
  since: string
  // The newest failure line.
  reason: string
  // The draw state's stamp when the failure was first heard: a newer one
  // means a turn got its draw again.
  stamp: string
}

const kFetchFailed = '拉取开奖失败'

function twoDigits(n: number): string {
  return String(n).padStart(2, '0')
}

// The program's own form of a local time: "YYYY-MM-DD HH:mm:ss".
export function localTimeText(d: Date): string {
  const date = `${d.getFullYear()}-${twoDigits(d.getMonth() + 1)}-${twoDigits(d.getDate())}`
  return `${date} ${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}:${twoDigits(d.getSeconds())}`
}

export function outageAfterLog(outage: DrawOutage | null, line: LogLine, lottery: LotteryState, now: Date): DrawOutage | null {
  if (!line.msg.startsWith(kFetchFailed)) return outage
  if (outage !== null) return { ...outage, reason: line.msg }
  return { since: lottery.server_time || localTimeText(now), reason: line.msg, stamp: lottery.server_time }
}

export function outageAfterState(outage: DrawOutage | null, lottery: LotteryState): DrawOutage | null {
  if (outage === null || lottery.server_time === '' || lottery.server_time === outage.stamp) return outage
  return null
}

export function outageText(outage: DrawOutage): string {
  return `开奖未更新：自 ${outage.since} 起拉取开奖失败`
}
