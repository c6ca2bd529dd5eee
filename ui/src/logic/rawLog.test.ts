import { describe, expect, it } from 'vitest'
import { logRoomName, messagePreview, messageText, rawLogScopeName } from './rawLog'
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

  it.each([
    ['logged with a name', '旧名', 'g1', '旧名'],
    ['of a listed room, logged without one', '', 'g1', '一群'],
    ['of a room not listed', '', 'g9', ''],
  ])('room name of a message %s', (_, logged, roomWxid, want) => {
    const rooms = [room({ room_wxid: 'g1', room_name: '一群' }), room({ room_wxid: 'g2', room_name: '' })]
    expect(logRoomName(rooms, { ...log('hi', ''), room_name: logged, room_wxid: roomWxid })).toBe(want)
  })
})
