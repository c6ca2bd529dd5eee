import { Database, Eye } from 'lucide-react'
import { useFrame } from '../app/useFrame'
import { logRoomName, messagePreview, rawLogScopeName } from '../logic/rawLog'
import type { MonitorRoom, RawMessageLog } from '../logic/records'
import { RoomAvatar } from '../shell/components/Avatars'
import { EmptyText } from '../shell/components/EmptyText'
import { formatDateTime } from '../shell/format'
import './screens.css'

function LogRow({ log, rooms, onOpen }: { log: RawMessageLog; rooms: readonly MonitorRoom[]; onOpen: () => void }) {
  return (
    <div
      className="log-row"
      role="button"
      tabIndex={0}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onOpen()
      }}
    >
      <RoomAvatar url={log.room_avatar} />
      <div className="log-row-text">
        <div className="log-row-room">{logRoomName(rooms, log) || log.room_wxid}</div>
        <div className="log-row-meta">
          {log.sender_name || log.sender_wxid} · {formatDateTime(log.create_time)}
        </div>
        <div className="log-row-message">{messagePreview(log)}</div>
      </div>
      <span className="chip">event {log.event_type}</span>
      <span className="chip">type {log.msg_type}</span>
      <button
        type="button"
        className="ghost small"
        onClick={(e) => {
          e.stopPropagation()
          onOpen()
        }}
      >
        <Eye size={14} aria-hidden />
        详情
      </button>
    </div>
  )
}

// The message log of the monitored groups, filtered by App's selected room.
export function RawLogsPage() {
  const { state, frame } = useFrame()
  const { rooms, rawLogs, selectedRoom } = state

  const open = async (row: RawMessageLog) => {
    let shown = row
    try {
      shown = (await frame.api.getRawMessageLog({ id: row.id })) ?? row
    } catch {
      // The row as listed holds everything the dialog shows.
    }
    frame.showRawLog(shown)
  }

  return (
    <section className="card fill-card">
      <div className="card-head">
        <div>
          <h3 className="card-title">
            <Database size={16} aria-hidden />
            消息日志
          </h3>
          <div className="card-note">
            当前范围：{rawLogScopeName(rooms, selectedRoom)}。仅显示已开启监控的群消息，点详情看完整原始 JSON。
          </div>
        </div>
        <select
          className="group-filter"
          aria-label="群聊"
          value={selectedRoom}
          onChange={(e) => frame.selectRoom(e.target.value)}
        >
          <option value="">全部群</option>
          {rooms.map((room) => (
            <option key={room.id} value={room.room_wxid}>
              {room.room_name || room.room_wxid}
            </option>
          ))}
        </select>
      </div>
      <div className="log-rows">
        {rawLogs.length === 0 ? (
          <EmptyText text="开启监控并在监控群里发消息，就会出现日志了" />
        ) : (
          rawLogs.map((log) => <LogRow key={log.id} log={log} rooms={rooms} onOpen={() => void open(log)} />)
        )}
      </div>
    </section>
  )
}
