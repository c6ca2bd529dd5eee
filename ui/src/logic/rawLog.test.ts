import { describe, expect, it } from 'vitest'
import { messagePreview, messageText, rawLogScopeName } from './rawLog'
import type { RawMessageLog } from './records'
import { room } from './testFixtures'

const log = (text_content: string, raw_content: string): RawMessageLog => ({
  id: 1,
  event_type: 2000,
  msg_type: 1,
  is_group: true,
  room_wxid: 'g1',
  room_name: '',
  room_avatar: '',
  sender_wxid: '',
  sender_name: '',
  raw_content,
  text_content,
  raw_json: '{}',
  create_time: 0,
})

describe('message log', () => {
  it.each([
    ['hi', 'raw', 'hi', 'hi'],
    ['', 'raw', 'raw', 'raw'],
    ['', '', '(空消息)', '(空)'],
  ])('text %j raw %j', (text, raw, preview, full) => {
    expect([messagePreview(log(text, raw)), messageText(log(text, raw))]).toEqual([preview, full])
  })

  it.each([
    ['', '全部群'],
    ['g1', '一群'],
    ['g9', 'g9'],
  ])('scope of %j', (selected, want) => {
    expect(rawLogScopeName([room({ room_wxid: 'g1', room_name: '一群' })], selected)).toBe(want)
  })
})
