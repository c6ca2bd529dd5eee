import { Save, Trash2 } from 'lucide-react'
import { useEffect, useRef, useState, type ReactNode } from 'react'
import { useFrame } from '../app/useFrame'
import { jsonCharsOf, logLimitOf, trendColsLabel, trendColsOf, trendRowsOf } from '../logic/numberInputs'
import type { AppSettings } from '../logic/records'
import { kTrendGrid } from '../logic/roundRules'
import { EditorCard } from '../shell/components/EditorCard'
import { Field } from '../shell/components/Field'
import { Spinner } from '../shell/components/Spinner'
import { NumberBox, SwitchLine } from './controls'
import './screens.css'

const kBlockedPlaceholder = '填官方机器人自己的 id，避免机器人互相回复死循环，例如：wxid_officialbot01'

function SettingsCard({ title, wide, children }: { title: string; wide?: boolean; children: ReactNode }) {
  return (
    <EditorCard title={title} className={wide ? 'settings-card span-2' : 'settings-card'}>
      {children}
    </EditorCard>
  )
}

type SwitchKey = { [K in keyof AppSettings]: AppSettings[K] extends boolean ? K : never }[keyof AppSettings]
type SwitchRow = { key: SwitchKey; label: string; note: string }

const kMonitorSwitches: readonly SwitchRow[] = [
  { key: 'monitor_enabled', label: '启用消息监控', note: '关闭后即使收到回调也不会写入数据库' },
  { key: 'only_monitor_enabled_rooms', label: '仅监控开关已打开的群', note: '关闭后所有群消息都会落库（数据量会很大）' },
]

const kSendSwitches: readonly SwitchRow[] = [
  {
    key: 'send_images',
    label: '开奖后发送走势图图片',
    note: '开启：机器人开奖后向群里发走势图图片。关闭（推荐）：由 App 群聊顶部原生走势图展示，机器人不再发图，群里更清爽。',
  },
  {
    key: 'bill_as_image',
    label: '结算账单 / 下注清单 / 私聊账单 发图片',
    note: '开启：这三种账单发图片（图片发不出来自动回退文本）。关闭（默认）：发文本，超过 30 行自动分多条发。',
  },
]

function Switches({
  rows,
  settings,
  edit,
}: {
  rows: readonly SwitchRow[]
  settings: AppSettings
  edit: (key: SwitchKey, on: boolean) => void
}) {
  return rows.map((r) => (
    <SwitchLine key={r.key} label={r.label} note={r.note} checked={settings[r.key]} onChange={(on) => edit(r.key, on)} />
  ))
}

// The program's refusal of the last save, drawn just above the save button
// the operator pressed and scrolled into view, so it is seen where he is.
function Refusal({ lines }: { lines: string[] }) {
  const box = useRef<HTMLDivElement>(null)
  useEffect(() => {
    box.current?.scrollIntoView?.({ block: 'nearest' })
  }, [lines])
  return (
    <div ref={box} className="settings-refusal" role="alert">
      <div className="settings-refusal-title">设置未保存：</div>
      <ul>
        {lines.map((line, i) => (
          <li key={i}>{line}</li>
        ))}
      </ul>
    </div>
  )
}

type SaveAt = 'monitor' | 'relay'

// Both save buttons: disabled while busy, and until the stored settings were
// loaded once, so that the page's fallbacks can never be stored over them.
function SaveButton({ disabled, busy, onSave }: { disabled: boolean; busy: boolean; onSave: () => void }) {
  return (
    <button type="button" className="primary" disabled={disabled} onClick={onSave}>
      {busy ? <Spinner /> : <Save size={16} aria-hidden />}
      保存设置
    </button>
  )
}

// The settings: edits change App's record as shown; nothing is stored until
// a save, which sends the edits over the whole record as the program holds
// it (the keys not shown here included).
export function SettingsPage() {
  const { state, frame } = useFrame()
  const { settings, stats, paths, busy, settingsLoaded, settingsRefusal } = state
  const edit = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => frame.editSetting(key, value)

  const clearLogs = () => {
    if (!window.confirm('确认清空所有原始消息日志？')) return
    void frame.cleanupLogs()
  }
  // Which save button was pressed last: its card shows the refusal.
  const [savedAt, setSavedAt] = useState<SaveAt>('monitor')
  const save = (at: SaveAt) => {
    setSavedAt(at)
    void frame.saveSettings()
  }
  const saveDisabled = busy || !settingsLoaded
  const refusalAt = (at: SaveAt) => (settingsRefusal.length > 0 && savedAt === at ? <Refusal lines={settingsRefusal} /> : null)

  return (
    <div className="settings-grid">
      <SettingsCard title="监控设置" wide>
        <Switches rows={kMonitorSwitches} settings={settings} edit={edit} />
        <div className="field-row three">
          <Field label="日志保留天数">
            <NumberBox
              value={settings.raw_log_retention_days}
              min={0}
              read={logLimitOf}
              onChange={(v) => edit('raw_log_retention_days', v)}
            />
          </Field>
          <Field label="日志最大条数">
            <NumberBox value={settings.raw_log_max_count} min={0} read={logLimitOf} onChange={(v) => edit('raw_log_max_count', v)} />
          </Field>
          <Field label="单条 JSON 最大字符">
            <NumberBox
              value={settings.raw_log_max_json_chars}
              min={1000}
              read={jsonCharsOf}
              onChange={(v) => edit('raw_log_max_json_chars', v)}
            />
          </Field>
        </div>
        {refusalAt('monitor')}
        <div className="button-row">
          <button type="button" className="danger-ghost" disabled={busy} onClick={clearLogs}>
            <Trash2 size={16} aria-hidden />
            清空日志
          </button>
          <SaveButton disabled={saveDisabled} busy={busy} onSave={() => save('monitor')} />
        </div>
      </SettingsCard>

      <SettingsCard title="Marlo 对接设置" wide>
        <p className="settings-note">
          先启动 Marlo 客户端（<b>node src/server.js</b>）并在其面板扫码登录，再填服务地址、点右上角「连接 Marlo」。
          地址默认本机 <b>http://127.0.0.1:8777</b>。
        </p>
        <Field label="Marlo 服务地址">
          <input
            type="text"
            value={settings.orsk_base_url}
            placeholder="http://127.0.0.1:8777"
            onChange={(e) => edit('orsk_base_url', e.target.value)}
          />
        </Field>
        <Switches rows={kSendSwitches} settings={settings} edit={edit} />
        <div className="field-row two">
          <Field label={trendColsLabel(settings.trend_cols, settings.trend_rows)}>
            <NumberBox value={settings.trend_cols} min={kTrendGrid.cols.lo} max={kTrendGrid.cols.hi} read={trendColsOf} onChange={(v) => edit('trend_cols', v)} />
          </Field>
          <Field label={`走势图行数（高，最高${kTrendGrid.rows.hi}）`}>
            <NumberBox value={settings.trend_rows} min={kTrendGrid.rows.lo} max={kTrendGrid.rows.hi} read={trendRowsOf} onChange={(v) => edit('trend_rows', v)} />
          </Field>
        </div>
        <Field label="屏蔽发送者 id（逗号/换行分隔）">
          <textarea
            rows={2}
            value={settings.blocked_senders}
            placeholder={kBlockedPlaceholder}
            onChange={(e) => edit('blocked_senders', e.target.value)}
          />
        </Field>
        {refusalAt('relay')}
        <div className="button-row">
          <SaveButton disabled={saveDisabled} busy={busy} onSave={() => save('relay')} />
        </div>
      </SettingsCard>

      <SettingsCard title="运行汇总">
        <div className="figure-row">
          {[
            { label: '已知群', value: stats.room_count },
            { label: '监控中', value: stats.enabled_room_count },
            { label: '今日消息', value: stats.today_log_count },
            { label: '日志总数', value: stats.raw_log_count },
          ].map((f) => (
            <div key={f.label} className="figure">
              <div className="figure-label">{f.label}</div>
              <div className="figure-value">{f.value}</div>
            </div>
          ))}
        </div>
      </SettingsCard>

      <SettingsCard title="运行路径">
        <Field label="数据库">
          <input type="text" value={paths.db_path} readOnly />
        </Field>
      </SettingsCard>
    </div>
  )
}
