import type { MonitorRoom } from './records'

export type RoomFilter = 'all' | 'enabled' | 'disabled'

export const roomFilterOptions: ReadonlyArray<{ value: RoomFilter; label: string }> = [
  { value: 'all', label: '全部' },
  { value: 'enabled', label: '监控中' },
  { value: 'disabled', label: '未监控' },
]

// The rooms that pass the search (name, id or remark, any case) and the
// switch filter, in the order they came.
export function filterRooms(rooms: readonly MonitorRoom[], search: string, filter: RoomFilter): MonitorRoom[] {
  const q = search.trim().toLowerCase()
  return rooms.filter((r) => {
    const found = q === '' || `${r.room_name} ${r.room_wxid} ${r.remark}`.toLowerCase().includes(q)
    const switched = filter === 'all' || (filter === 'enabled') === r.enabled
    return found && switched
  })
}

// After the passing list changed: the same room (by row id, with its new
// record), else the first passing room, else none.
export function keptSelection(passing: readonly MonitorRoom[], selected: MonitorRoom | null): MonitorRoom | null {
  const same = selected === null ? undefined : passing.find((r) => r.id === selected.id)
  return same ?? passing[0] ?? null
}

export function roomListEmptyText(roomCount: number): string {
  return roomCount === 0 ? '启动监听后，收到任意群消息会自动加入列表。' : '没有匹配的群聊'
}
