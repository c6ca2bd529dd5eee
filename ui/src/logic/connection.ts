import type { BotStatus } from './records'

export interface ConnectionPill {
  text: string
  tone: 'ok' | 'idle' | 'warn' // green, grey, amber
}

export function connectionPill(status: BotStatus): ConnectionPill {
  if (status.connected) return { text: '已连接 Marlo', tone: 'ok' }
  if (status.state === 'idle') return { text: '未连接', tone: 'idle' }
  return { text: '连接中 / 等待 Marlo 登录', tone: 'warn' }
}

// The overview's profile line: who is logged in, or what to do next.
export function connectionProfile(status: BotStatus): { name: string; detail: string } {
  return {
    name: status.nickname || (status.connected ? '已连接' : '未连接'),
    detail: status.logged_in_wxid || '点右上角「连接 Marlo」',
  }
}
