import { describe, expect, it } from 'vitest'
import { fallbackLottery } from '../app/fallbacks'
import { outageAfterLog, outageAfterState, outageText, type DrawOutage } from './drawOutage'

const now = new Date(2024, 4, 1, 9, 5, 7)
const failed = { level: 'warn', msg: '拉取开奖失败: HTTP 500' }
const drawn = { ...fallbackLottery, server_time: '2024-05-01 09:00:00' }

describe('draws that stopped coming', () => {
  it.each<[string, DrawOutage | null, typeof failed, typeof drawn, DrawOutage | null]>([
    ['since the last draw the program took', null, failed, drawn, { since: '2024-05-01 09:00:00', reason: failed.msg, stamp: drawn.server_time }],
    ['since the page heard of it, before any draw', null, failed, fallbackLottery, { since: '2024-05-01 09:05:07', reason: failed.msg, stamp: '' }],
    ['other lines tell nothing', null, { level: 'warn', msg: '回填开奖历史 2024-05-01 失败: x' }, drawn, null],
  ])('%s', (_, before, line, lottery, after) => {
    expect(outageAfterLog(before, line, lottery, now)).toEqual(after)
  })

  it('keeps its start over later failures and ends with the next draw taken', () => {
    let outage = outageAfterLog(null, failed, drawn, now)
    outage = outageAfterLog(outage, { level: 'warn', msg: '拉取开奖失败: 超时' }, drawn, now)
    expect(outage).toEqual({ since: drawn.server_time, reason: '拉取开奖失败: 超时', stamp: drawn.server_time })
    expect(outageText(outage!)).toBe('开奖未更新：自 2024-05-01 09:00:00 起拉取开奖失败')
    expect(outageAfterState(outage, drawn)).toBe(outage)
    expect(outageAfterState(outage, fallbackLottery)).toBe(outage)
    expect(outageAfterState(outage, { ...drawn, server_time: '2024-05-01 09:06:00' })).toBeNull()
  })
})
