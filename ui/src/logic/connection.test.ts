import { describe, expect, it } from 'vitest'
import { fallbackStatus } from '../app/fallbacks'
import { statusLabel } from '../shell/format'
import { connectionPill, groupReach, offersConnect } from './connection'

describe('the connection as side bar, card and top bar show it', () => {
  it.each([
    // state, connected, account, side bar label, card pill, tone, top bar offers
    ['idle', false, '', '未启动', '未连接', 'idle', '连接 Marlo'],
    ['listening', false, '', '等待注入回调', '连接中 / 等待 Marlo 登录', 'warn', '断开'],
    ['logged_in', true, 'u1', '机器人已登录', '已连接 Marlo', 'ok', '断开'],
    // The client logged out: back to listening with its account, the login one click away.
    ['listening', false, 'u1', '等待 Marlo 登录', '连接中 / 等待 Marlo 登录', 'warn', '连接 Marlo'],
    ['logged_in', false, 'u1', '等待 Marlo 登录', '连接中 / 等待 Marlo 登录', 'warn', '连接 Marlo'],
    // Connected, but the client leaves sends unanswered: not "已连接".
    ['logged_in', true, 'u1', 'Marlo 未响应发送', 'Marlo 未响应发送', 'warn', '断开', 1_700_000_000],
  ])('%s (connected %s, account "%s")', (state, connected, account, label, pill, tone, button, unanswered = 0) => {
    const status = {
      ...fallbackStatus,
      state,
      connected: connected as boolean,
      logged_in_wxid: account,
      sends_unanswered_since: unanswered,
    }
    expect(statusLabel(status)).toBe(label)
    expect(connectionPill(status)).toEqual({ text: pill, tone })
    expect(offersConnect(status) ? '连接 Marlo' : '断开').toBe(button)
  })
})

describe('whether the bot reaches its groups', () => {
  const time = (t: number) => `T${t}`
  const up = { ...fallbackStatus, state: 'logged_in', connected: true, logged_in_wxid: 'u1' }
  it.each([
    [up, null, true, '已连接 Marlo'],
    [{ ...up, sends_unanswered_since: 50 }, null, false, 'Marlo 未响应发送，群里收不到消息 · 自 T50 起'],
    // An older program says nothing of its sends.
    [{ ...up, sends_unanswered_since: undefined }, null, true, '已连接 Marlo'],
    [{ ...up, connected: false, state: 'listening' }, 40, false, '未连接 Marlo，群里收不到消息 · 自 T40 起'],
    [fallbackStatus, null, false, '未连接 Marlo，群里收不到消息'],
  ])('%j, link down since %s', (status, since, reaches, text) => {
    expect(groupReach(status, since, time)).toMatchObject({ reaches, text, tone: reaches ? 'ok' : 'warn' })
  })
})
