import { isLoggedOut, sendsUnanswered } from '../logic/connection'
import type { BotStatus } from '../logic/records'
import { kPointsTolerance } from '../logic/roundRules'
import type { PageId } from '../app/pages'

// Below this an amount counts as zero, so that float residue such as 4e-7
// never shows as "-0.00" or takes a colour.
const kZero = kPointsTolerance

export function formatAmount(value: number, signed = false): string {
  if (Math.abs(value) < kZero) return '0.00'
  const text = value.toFixed(2)
  return signed && value > 0 ? `+${text}` : text
}

export type SignedToneClass = '' | 'tone-ok' | 'tone-dan'

export function signedTone(value: number, signed = false): SignedToneClass {
  if (!signed || Math.abs(value) < kZero) return ''
  return value > 0 ? 'tone-ok' : 'tone-dan'
}

function twoDigits(n: number): string {
  return String(n).padStart(2, '0')
}

// Unix seconds as local "YYYY-MM-DD HH:mm"; "-" when there is no time.
export function formatDateTime(seconds: number | null | undefined): string {
  if (!seconds) return '-'
  const d = new Date(seconds * 1000)
  if (Number.isNaN(d.getTime())) return '-'
  return `${d.getFullYear()}-${twoDigits(d.getMonth() + 1)}-${twoDigits(d.getDate())} ${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}`
}

// A moment of today or lately as the operator reads a clock: HH:MM:SS.
export function formatTimeOfDay(seconds: number): string {
  const d = new Date(seconds * 1000)
  if (!seconds || Number.isNaN(d.getTime())) return '-'
  return `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}:${twoDigits(d.getSeconds())}`
}

// The last component of a Windows or POSIX path.
export function fileNameOf(path: string): string {
  if (path === '') return ''
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  const name = path.slice(cut + 1)
  return name === '' ? path : name
}

const kPhaseLabels: Record<string, string> = {
  idle: '未启动',
  listening: '等待注入回调',
  injected: '已注入，等待登录',
  logged_in: '已登录',
}

export function statusLabel(status: BotStatus): string {
  if (sendsUnanswered(status)) return 'Marlo 未响应发送'
  if (status.connected) return '机器人已登录'
  // A phase of "logged_in" without the link is a client that logged out.
  if (isLoggedOut(status)) return '等待 Marlo 登录'
  return Object.hasOwn(kPhaseLabels, status.state) ? kPhaseLabels[status.state] : ''
}

const kTitles: Record<PageId, [string, string]> = {
  dashboard: ['概览', '实时查看机器人连接、开奖与最近消息'],
  rooms: ['监控群', '选择需要监控的群聊，开关切换实时生效'],
  rawLogs: ['消息日志', '查看监控群的原始回调消息，方便排查解析问题'],
  game: ['单双游戏', '彩票单双：自动开奖、自动结算、单双下注与抽水'],
  bill: ['查看账单', '按账单周期、单日、近三天或本周查看玩家汇总'],
  settings: ['设置', '调整监控开关、日志保留策略与运行路径'],
}

export function pageTitle(page: PageId): string {
  return kTitles[page][0]
}

export function pageSubtitle(page: PageId): string {
  return kTitles[page][1]
}
