import { describe, expect, it } from 'vitest'
import { filterRooms, keptSelection, roomListEmptyText, type RoomFilter } from './roomFilter'
import { room } from './testFixtures'

describe('rooms screen', () => {
  const rooms = [
    room({ id: 1, room_wxid: '123@chatroom', room_name: '一群', remark: 'abc 测试', enabled: true }),
    room({ id: 2, room_wxid: '456@chatroom', room_name: 'Two', enabled: false }),
  ]

  it.each<[string, RoomFilter, number[]]>([
    ['', 'all', [1, 2]],
    [' ABC ', 'all', [1]],
    ['456', 'all', [2]],
    ['two', 'enabled', []],
    ['', 'disabled', [2]],
    ['', 'enabled', [1]],
  ])('search %j filter %s', (search, filter, ids) => {
    expect(filterRooms(rooms, search, filter).map((r) => r.id)).toEqual(ids)
  })

  it('keeps the selection by row id, else moves to the first room, else to none', () => {
    const renamed = { ...rooms[1], room_name: 'new' }
    expect(keptSelection([rooms[0], renamed], rooms[1])).toBe(renamed)
    expect(keptSelection([rooms[0]], rooms[1])).toBe(rooms[0])
    expect(keptSelection([], rooms[1])).toBeNull()
    expect(keptSelection(rooms, null)).toBe(rooms[0])
  })

  it('tells no rooms from no match', () => {
    expect(roomListEmptyText(0)).toBe('启动监听后，收到任意群消息会自动加入列表。')
    expect(roomListEmptyText(2)).toBe('没有匹配的群聊')
  })
})
