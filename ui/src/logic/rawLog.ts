import type { MonitorRoom, RawMessageLog } from './records'
import { roomNameOf } from './roomKey'

// The message log's scope: the selected group's name (or id), else all groups.
export function rawLogScopeName(rooms: readonly MonitorRoom[], selectedRoom: string): string {
  return selectedRoom === '' ? '全部群' : roomNameOf(rooms, selectedRoom)
}

// The name of a logged message's group: the one logged with it, else the
// listed room's (messages of the event stream are logged without one);
// empty when neither has a name.
export function logRoomName(rooms: readonly MonitorRoom[], log: RawMessageLog): string {
  if (log.room_name !== '') return log.room_name
  const listed = roomNameOf(rooms, log.room_wxid)
  return listed === log.room_wxid ? '' : listed
}

// The one-line preview of a logged message.
export function messagePreview(log: RawMessageLog): string {
  return log.text_content || log.raw_content || '(空消息)'
}

// The text box of the message dialog.
export function messageText(log: RawMessageLog): string {
  return log.text_content || log.raw_content || '(空)'
}
