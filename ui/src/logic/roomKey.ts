import type { MonitorRoom } from './records'

const kDiceSuffix = '#dice'

// A group's dice game is keyed by the group id plus "#dice"; the game screens
// always work on the group itself.
export function baseRoomId(id: string): string {
  return id.endsWith(kDiceSuffix) ? id.slice(0, -kDiceSuffix.length) : id
}

// The name a listed room goes by, else its id.
export function roomNameOf(rooms: readonly MonitorRoom[], id: string): string {
  const room = rooms.find((r) => r.room_wxid === id)
  return room !== undefined && room.room_name !== '' ? room.room_name : id
}
