import { describe, expect, it } from 'vitest'
import { fallbackLottery } from '../app/fallbacks'
import { outageAfterLog, outageAfterState, outageText, type DrawOutage } from './drawOutage'

const heard = new Date(2024, 4, 1, 9, 5, 7)
const failed = { level: 'warn', msg: '拉取开奖失败: HTTP 500' }
const stamped = (server_time: string) => ({ ...fallbackLottery, server_time })
const drawn = stamped('2024-05-01 09:00:00')

describe('draws that stopped coming', () => {
  it.each<[string, typeof failed, typeof drawn, string | null]>([
    ['since the last draw the program took', failed, drawn, '开奖未更新：自 2024-05-01 09:00:00 起拉取开奖失败'],
    ['since the page heard of it, before any draw', failed, fallbackLottery, '开奖未更新：自 2024-05-01 09:05:07 起拉取开奖失败'],
    ['other lines tell nothing', { level: 'warn', msg: '回填开奖历史 2024-05-01 失败: x' }, drawn, null],
  ])('%s', (_, line, lottery, shown) => {
    const outage = outageAfterLog(null, line, lottery, heard)
    expect(outage === null ? null : outageText(outage)).toBe(shown)
  })

  it.each<[string, string, string | null]>([
    ['a state without a stamp changes nothing', '', '2024-05-01 09:00:00'],
    ['the same stamp changes nothing', '2024-05-01 09:00:00', '2024-05-01 09:00:00'],
    ['a lagging refresh tells a later last draw', '2024-05-01 09:04:50', '2024-05-01 09:04:50'],
    ['a draw taken after the failure ends it', '2024-05-01 09:05:20', null],
  ])('%s', (_, stamp, since) => {
    let outage: DrawOutage | null = outageAfterLog(null, failed, drawn, heard)
    outage = outageAfterLog(outage, { level: 'warn', msg: '拉取开奖失败: 超时' }, drawn, new Date(2024, 4, 1, 9, 5, 17))
    expect(outage?.reason).toBe('拉取开奖失败: 超时')
    outage = outageAfterState(outage, stamped(stamp))
    expect(outage === null ? null : outageText(outage)).toBe(since === null ? null : `开奖未更新：自 ${since} 起拉取开奖失败`)
  })
})
