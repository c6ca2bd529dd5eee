import { describe, expect, it } from 'vitest'
import { fallbackStatus } from '../app/fallbacks'
import { statusLabel } from '../shell/format'
import { connectionPill, offersConnect } from './connection'

describe('the connection as side bar, card and top bar show it', () => {
  it.each([
    // state, connected, account, side bar label, card pill, tone, top bar offers
    ['idle', false, '', '未启动', '未连接', 'idle', '连接 Marlo'],
    ['listening', false, '', '等待注入回调', '连接中 / 等待 Marlo 登录', 'warn', '断开'],
    ['logged_in', true, 'u1', '机器人已登录', '已连接 Marlo', 'ok', '断开'],
    // The client logged out: back to listening with its account, the login one click away.
    ['listening', false, 'u1', '等待 Marlo 登录', '连接中 / 等待 Marlo 登录', 'warn', '连接 Marlo'],
    ['logged_in', false, 'u1', '等待 Marlo 登录', '连接中 / 等待 Marlo 登录', 'warn', '连接 Marlo'],
  ])('%s (connected %s, account "%s")', (state, connected, account, label, pill, tone, button) => {
    const status = { ...fallbackStatus, state, connected: connected as boolean, logged_in_wxid: account }
    expect(statusLabel(status)).toBe(label)
    expect(connectionPill(status)).toEqual({ text: pill, tone })
    expect(offersConnect(status) ? '连接 Marlo' : '断开').toBe(button)
  })
})
