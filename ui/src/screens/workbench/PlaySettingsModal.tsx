import { useState, type ReactNode } from 'react'
import { lockSecondsOf, numberOrZero, oddsToSave, oddsWhileTyping } from '../../logic/numberInputs'
import type { GameConfig, LotteryState, PlayKind } from '../../logic/records'
import { playSettingsNote } from '../../logic/workbench'
import { Field } from '../../shell/components/Field'
import { Modal } from '../../shell/components/Modal'
import { NumberBox } from '../controls'

export interface PlaySettingsProps {
  lottery: LotteryState
  config: GameConfig
  lotteryCode: number
  lockSeconds: number
  mainKind: PlayKind
  // Shows a changed field at once, unsaved.
  showConfig: (change: Partial<GameConfig>) => void
  // Stores a change (and shows it at once).
  saveConfig: (change: Partial<GameConfig>) => void
  setLockSeconds: (secs: number) => void
  saveLockSeconds: (secs: number) => void
  savePlayKind: (kind: PlayKind) => void
  onClose: () => void
}

function Row({ label, title, children }: { label: string; title?: string; children: ReactNode }) {
  return (
    <div className="play-row" title={title}>
      <Field label={label}>{children}</Field>
    </div>
  )
}

// A text field of the config: shown as typed, stored when it loses the focus.
function WordsBox({ value, onType, onCommit }: { value: string; onType: (v: string) => void; onCommit: (v: string) => void }) {
  return <input type="text" value={value} onChange={(e) => onType(e.target.value)} onBlur={(e) => onCommit(e.target.value)} />
}

const kPlayKindChoices: ReadonlyArray<{ value: PlayKind; label: string }> = [
  { value: '单双', label: '单双' },
  { value: '大小', label: '大小' },
  { value: '混合', label: '混合(单双+大小)' },
]

// The room's play settings. Every field is stored when it loses the focus,
// also when its value did not change; the two choices are stored at once.
export function PlaySettingsModal(p: PlaySettingsProps) {
  const { config } = p
  // The lock seconds box follows the loaded value until it is typed in.
  const [lockTyped, setLockTyped] = useState<string | null>(null)
  const footer = (
    <>
      <span className="modal-foot-note">修改后失焦自动保存</span>
      <button type="button" className="ghost" onClick={p.onClose}>
        关闭
      </button>
    </>
  )
  return (
    <Modal title="玩法设置" onClose={p.onClose} onBackdrop={p.onClose} actions={footer}>
      <p className="settings-note">{playSettingsNote(p.lottery)}</p>
      <div className="play-settings">
        <Row label="单双赔率（押中得本金×赔率）">
          <NumberBox
            value={config.odds}
            step={0.01}
            min={1}
            read={oddsWhileTyping}
            onChange={(odds) => p.showConfig({ odds })}
            onCommit={(text) => p.saveConfig({ odds: oddsToSave(text) })}
          />
        </Row>
        <Row
          label="开奖前封盘秒数（本玩法）"
          title="开奖前多少秒封盘，每个玩法(彩种)各存一份，切换彩种自动切换。加拿大28 默认 60，其它默认 40。"
        >
          <input
            type="number"
            min={0}
            disabled={p.lotteryCode === 0}
            value={lockTyped ?? String(p.lockSeconds)}
            onChange={(e) => {
              setLockTyped(e.target.value)
              p.setLockSeconds(lockSecondsOf(e.target.value))
            }}
            onBlur={(e) => {
              setLockTyped(null)
              p.saveLockSeconds(lockSecondsOf(e.target.value))
            }}
          />
        </Row>
        <Row
          label="单双依据（加拿大28）"
          title="第一球单双：按开奖第一个号的奇偶。特码单双：按三个号总和的奇偶（加拿大28 玩法）。"
        >
          <select
            value={config.sum_mode ? 'sum' : 'first'}
            onChange={(e) => p.saveConfig({ sum_mode: e.target.value === 'sum' })}
          >
            <option value="first">第一球单双</option>
            <option value="sum">特码单双（总和）</option>
          </select>
        </Row>
        <Row
          label="本群玩法"
          title="单双=奇偶；大小=总和≥14大/第一球≥5大；混合=同群同时玩单双和大小（各按各的规则结算，账单合并、走势发两张）。"
        >
          <select value={p.mainKind} onChange={(e) => p.savePlayKind(e.target.value as PlayKind)}>
            {kPlayKindChoices.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
        </Row>
        <Row label="最小下注（0=不限）">
          <NumberBox
            value={config.bet_min}
            min={0}
            read={numberOrZero}
            onChange={(bet_min) => p.showConfig({ bet_min })}
            onCommit={(text) => p.saveConfig({ bet_min: numberOrZero(text) })}
          />
        </Row>
        <Row label="最大下注（0=不限）">
          <NumberBox
            value={config.bet_max}
            min={0}
            read={numberOrZero}
            onChange={(bet_max) => p.showConfig({ bet_max })}
            onCommit={(text) => p.saveConfig({ bet_max: numberOrZero(text) })}
          />
        </Row>
        <Row label="抽水比例（默认 0.05=5%，赢家净盈利和对冲水均按此比例）">
          <NumberBox
            value={config.rake_rate}
            min={0}
            max={1}
            step={0.01}
            read={numberOrZero}
            onChange={(rake_rate) => p.showConfig({ rake_rate })}
            onCommit={(text) => p.saveConfig({ rake_rate: numberOrZero(text) })}
          />
        </Row>
        <Row label="「单」替换词（逗号分隔，玩家发这些词都算单）">
          <WordsBox
            value={config.dan_words}
            onType={(dan_words) => p.showConfig({ dan_words })}
            onCommit={(dan_words) => p.saveConfig({ dan_words })}
          />
        </Row>
        <Row label="「双」替换词（逗号分隔）">
          <WordsBox
            value={config.shuang_words}
            onType={(shuang_words) => p.showConfig({ shuang_words })}
            onCommit={(shuang_words) => p.saveConfig({ shuang_words })}
          />
        </Row>
      </div>
    </Modal>
  )
}
