import type { BotStatus } from './records'

// How the page shows the link to the chat client: one reading of the status
// record for the side bar, the overview's card and the top bar's button, so
// that they never tell two stories.
export type ConnectionTone = 'ok' | 'idle' | 'warn' // green, grey, amber

export interface ConnectionPill {
  text: string
  tone: ConnectionTone
}

// A client that logged out, or whose stream broke, goes back to
// "listening" and keeps the account it had: a known account without the
// link is one that waits for its login. ("logged_in" without the link is
// read the same way.)
export function isLoggedOut(status: BotStatus): boolean {
  if (status.connected) return false
  return status.state === 'logged_in' || (status.state === 'listening' && status.logged_in_wxid !== '')
}

// Whether the link is up but the chat client leaves the bot's sends
// unanswered: the groups hear nothing although it says connected.
export function sendsUnanswered(status: BotStatus): boolean {
  return status.connected && (status.sends_unanswered_since ?? 0) > 0
}

export function connectionTone(status: BotStatus): ConnectionTone {
  if (sendsUnanswered(status)) return 'warn'
  if (status.connected) return 'ok'
  if (status.state === 'idle') return 'idle'
  return 'warn'
}

export function connectionPill(status: BotStatus): ConnectionPill {
  const tone = connectionTone(status)
  if (sendsUnanswered(status)) return { text: 'Marlo 未响应发送', tone }
  if (tone === 'ok') return { text: '已连接 Marlo', tone }
  if (tone === 'idle') return { text: '未连接', tone }
  return { text: '连接中 / 等待 Marlo 登录', tone }
}

// Whether the bot reaches its groups, for the overview and the workbench:
// only while the link is up and the client answers sends; otherwise what
// keeps them from it and since when. `linkDownSince` is when the page saw
// the link go (null: not known); `time` writes a moment for the operator.
export interface GroupReach {
  reaches: boolean
  text: string
  tone: ConnectionTone
}

export function groupReach(status: BotStatus, linkDownSince: number | null, time: (seconds: number) => string): GroupReach {
  if (sendsUnanswered(status)) {
    return { reaches: false, text: `Marlo 未响应发送，群里收不到消息 · 自 ${time(status.sends_unanswered_since ?? 0)} 起`, tone: 'warn' }
  }
  if (status.connected) return { reaches: true, text: '已连接 Marlo', tone: 'ok' }
  const since = linkDownSince === null ? '' : ` · 自 ${time(linkDownSince)} 起`
  return { reaches: false, text: `未连接 Marlo，群里收不到消息${since}`, tone: 'warn' }
}

// Whether the top bar offers "连接 Marlo" (which ends in the QR login while
// the bot is not logged in) rather than "断开": before any connect, and
// once a logged-in client has logged out, so that the login is one click
// away.
export function offersConnect(status: BotStatus): boolean {
  return status.state === 'idle' || isLoggedOut(status)
}

// The overview's profile line: who is logged in, or what to do next.
export function connectionProfile(status: BotStatus): { name: string; detail: string } {
  return {
    name: status.nickname || (status.connected ? '已连接' : '未连接'),
    detail: status.logged_in_wxid || '点右上角「连接 Marlo」',
  }
}

// What the page says when the program refused its start secret: the address
// it was opened at lacks the secret (`missing`) or holds one of another
// start, and where the program printed the address with it. `origin` is the
// page's own ("http://127.0.0.1:8780").
export function secretRefusalText(missing: boolean, origin: string): string {
  const why = missing ? '页面地址缺少启动密钥' : '页面地址的启动密钥不是程序本次启动的'
  return `${why}，页面无法调用程序。请打开程序启动时在控制台打印的完整地址：${origin}/#token=…`
}
