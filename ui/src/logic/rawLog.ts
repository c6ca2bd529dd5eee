import type { MonitorRoom, RawMessageLog } from './records'
import { roomNameOf } from './roomKey'

// The message log's scope: the selected group's name (or id), else all groups.
export function rawLogScopeName(rooms: readonly MonitorRoom[], selectedRoom: string): string {
  return selectedRoom === '' ? '全部群' : roomNameOf(rooms, selectedRoom)
}

// The one-line preview of a logged message.
export function messagePreview(log: RawMessageLog): string {
  return log.text_content || log.raw_content || '(空消息)'
}

// The text box of the message dialog.
export function messageText(log: RawMessageLog): string {
  return log.text_content || log.raw_content || '(空)'
}
