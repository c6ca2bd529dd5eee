import { useFrame } from '../app/useFrame'
import { logRoomName, messageText } from '../logic/rawLog'
import { Modal } from '../shell/components/Modal'
import { formatDateTime } from '../shell/format'
import './screens.css'

// One logged message: who sent what, where and when, and the raw JSON as
// stored. It keeps the row it was opened with across refreshes.
export function RawLogDetailModal() {
  const { state, frame } = useFrame()
  const row = state.rawLogDetail
  if (row === null) return null
  const close = () => frame.showRawLog(null)
  const roomName = logRoomName(state.rooms, row)
  const values = [
    { label: '群名', value: roomName || '-' },
    { label: '群 wxid', value: row.room_wxid },
    { label: '时间', value: formatDateTime(row.create_time) },
    { label: '发送人', value: row.sender_name || '-' },
    { label: '发送 wxid', value: row.sender_wxid || '-' },
    { label: '事件 / 类型', value: `${row.event_type} / ${row.msg_type}` },
  ]
  return (
    <Modal title={`消息详情 · ${roomName || row.room_wxid}`} size="wide" onClose={close} onBackdrop={close}>
      <div className="detail-grid">
        {values.map((v) => (
          <div key={v.label} className="detail-cell">
            <div className="detail-label">{v.label}</div>
            <div className="detail-value">{v.value}</div>
          </div>
        ))}
      </div>
      <div className="detail-section">文本内容</div>
      <pre className="detail-box">{messageText(row)}</pre>
      <div className="detail-section">原始 JSON</div>
      <pre className="detail-box raw-json">{row.raw_json}</pre>
    </Modal>
  )
}
