import { Dice5, RefreshCw, Trash2, Users } from 'lucide-react'
import { useEffect, useMemo, useState } from 'react'
import { useFrame } from '../app/useFrame'
import type { MonitorRoom } from '../logic/records'
import { filterRooms, keptSelection, roomFilterOptions, roomListEmptyText, type RoomFilter } from '../logic/roomFilter'
import { RoomAvatar } from '../shell/components/Avatars'
import { EditorCard } from '../shell/components/EditorCard'
import { EmptyText } from '../shell/components/EmptyText'
import { Field } from '../shell/components/Field'
import { Spinner } from '../shell/components/Spinner'
import { StatusBadge } from '../shell/components/StatusBadge'
import { formatDateTime } from '../shell/format'
import { KeyValues, SwitchLine } from './controls'
import './screens.css'

function roomTitle(room: MonitorRoom): string {
  return room.room_name || room.room_wxid
}

function RoomRow({ room, selected, onSelect }: { room: MonitorRoom; selected: boolean; onSelect: () => void }) {
  return (
    <button type="button" className={selected ? 'room-row selected' : 'room-row'} onClick={onSelect}>
      <RoomAvatar url={room.room_avatar} />
      <span className="room-row-text">
        <span className="room-row-name">{roomTitle(room)}</span>
        <span className="room-row-id">{room.room_wxid}</span>
        {room.remark !== '' && <span className="room-row-remark">{room.remark}</span>}
      </span>
      <StatusBadge on={room.enabled} text={room.enabled ? '监控中' : '未监控'} />
      <span className="room-row-count">{room.message_count} 条</span>
    </button>
  )
}

interface RoomDetailProps {
  room: MonitorRoom
  onSave: (change: Partial<MonitorRoom>) => void
  onEnter: () => void
  onRemove: () => void
}

function RoomDetail({ room, onSave, onEnter, onRemove }: RoomDetailProps) {
  // The remark being typed, for this room only; a refresh that brings the
  // room's record again does not undo what is being typed.
  const [draft, setDraft] = useState<{ id: number; text: string } | null>(null)
  const remark = draft !== null && draft.id === room.id ? draft.text : room.remark
  return (
    <div className="room-detail">
      <div className="room-detail-head">
        <span className="room-avatar-48">
          <RoomAvatar url={room.room_avatar} />
        </span>
        <div>
          <div className="room-row-name">{roomTitle(room)}</div>
          <div className="room-row-id">{room.room_wxid}</div>
        </div>
      </div>
      <SwitchLine
        label={room.enabled ? '正在监控这个群' : '不监控这个群'}
        note="关闭后该群消息不会进入数据库"
        checked={room.enabled}
        onChange={(enabled) => onSave({ enabled })}
      />
      <Field label="群昵称">
        <input type="text" value={room.room_name} readOnly />
      </Field>
      <Field label="备注">
        <input
          type="text"
          value={remark}
          placeholder="例如：单双群 / 测试群"
          onChange={(e) => setDraft({ id: room.id, text: e.target.value })}
          onBlur={() => {
            // Leaving the box stores it, also when nothing was changed.
            setDraft(null)
            onSave({ remark })
          }}
        />
      </Field>
      <KeyValues
        rows={[
          { key: '消息数', value: `${room.message_count} 条` },
          { key: '最后消息', value: formatDateTime(room.last_message_time) },
        ]}
      />
      <div className="room-detail-hint">进入彩票游戏工作台：</div>
      <div className="button-row">
        <button type="button" className="primary" onClick={onEnter}>
          <Dice5 size={16} aria-hidden />
          进入彩票
        </button>
        <button type="button" className="danger-ghost" onClick={onRemove}>
          <Trash2 size={16} aria-hidden />
          移除记录
        </button>
      </div>
    </div>
  )
}

// The monitored groups: the list with search and filter, and the detail of
// the selected group, whose switch and remark are stored as they change.
export function RoomsPage() {
  const { state, frame } = useFrame()
  const { rooms } = state
  const [search, setSearch] = useState('')
  const [filter, setFilter] = useState<RoomFilter>('all')
  const [selected, setSelected] = useState<MonitorRoom | null>(() => rooms[0] ?? null)
  const [fetching, setFetching] = useState(false)

  const passing = useMemo(() => filterRooms(rooms, search, filter), [rooms, search, filter])
  useEffect(() => {
    setSelected((current) => keptSelection(passing, current))
  }, [passing])

  const fetchGroups = async () => {
    setFetching(true)
    try {
      const count = await frame.fetchJoinedGroups()
      if (count !== null) window.alert(`已获取 ${count} 个群`)
    } finally {
      setFetching(false)
    }
  }

  const save = async (change: Partial<MonitorRoom>) => {
    if (selected === null) return
    const merged = { ...selected, ...change }
    setSelected(merged)
    try {
      await frame.api.upsertRoom({ room: merged })
    } catch {
      // The refresh below shows the stored record again, which is how a
      // failed save shows: the switch or remark flips back.
    }
    await frame.refreshAll()
  }

  const enter = (room: MonitorRoom) => {
    frame.selectRoom(room.room_wxid)
    void frame.loadGame(room.room_wxid)
    frame.goTo('game')
  }

  const remove = async (room: MonitorRoom) => {
    if (!window.confirm('确认移除这个群的记录？')) return
    try {
      await frame.api.deleteRoom({ id: room.id })
    } catch {
      // As with a failed save: the refresh shows the room still stored.
    }
    await frame.refreshAll()
  }

  return (
    <div className="rooms-layout">
      <section className="card rooms-list-card">
        <div className="card-head">
          <div>
            <h3 className="card-title">
              <Users size={16} aria-hidden />
              已接收群聊
            </h3>
            <div className="card-note">
              点「获取群列表」拉取机器人已加入的群（带群名/头像），或群消息自动发现。打开开关后才会进入监控。
            </div>
          </div>
          <div className="card-tools">
            <button type="button" className="primary small" disabled={fetching} onClick={() => void fetchGroups()}>
              {fetching ? <Spinner /> : <RefreshCw size={16} aria-hidden />}
              获取群列表
            </button>
            <input
              type="search"
              className="search-box"
              value={search}
              placeholder="搜索群名 / wxid / 备注"
              onChange={(e) => setSearch(e.target.value)}
            />
            <select value={filter} aria-label="监控状态" onChange={(e) => setFilter(e.target.value as RoomFilter)}>
              {roomFilterOptions.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                </option>
              ))}
            </select>
          </div>
        </div>
        <div className="rooms-list">
          {passing.length === 0 ? (
            <EmptyText text={roomListEmptyText(rooms.length)} />
          ) : (
            passing.map((room) => (
              <RoomRow key={room.id} room={room} selected={selected?.id === room.id} onSelect={() => setSelected(room)} />
            ))
          )}
        </div>
      </section>
      <EditorCard title="群聊详情">
        {selected === null ? (
          <EmptyText text="左侧选择一个群聊" />
        ) : (
          <RoomDetail
            room={selected}
            onSave={(change) => void save(change)}
            onEnter={() => enter(selected)}
            onRemove={() => void remove(selected)}
          />
        )}
      </EditorCard>
    </div>
  )
}
