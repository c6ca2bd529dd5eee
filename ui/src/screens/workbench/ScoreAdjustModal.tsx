import { useRef, useState } from 'react'
import { fixed2 } from '../../logic/amounts'
import { parseAdjustAmount } from '../../logic/playerActions'
import type { GamePlayer } from '../../logic/records'
import { Modal } from '../../shell/components/Modal'

const kDefaultAmount = '100'

// Moves points to or from one player: a positive amount adds, a negative
// one takes back. A box that holds no number does nothing.
export function ScoreAdjustModal({
  player,
  onConfirm,
  onClose,
}: {
  player: GamePlayer
  onConfirm: (delta: number) => void
  onClose: () => void
}) {
  const [text, setText] = useState(kDefaultAmount)
  const box = useRef<HTMLInputElement>(null)
  const confirm = () => {
    // A number field reports what it cannot read as an empty value, which
    // would count as 0: such a field holds no number and moves nothing.
    if (box.current?.validity.badInput) return
    const delta = parseAdjustAmount(text)
    if (delta !== null) onConfirm(delta)
  }
  return (
    <Modal
      title="上下分"
      onClose={onClose}
      onBackdrop={onClose}
      actions={
        <>
          <button type="button" className="ghost" onClick={onClose}>
            取消
          </button>
          <button type="button" className="primary" onClick={confirm}>
            确认
          </button>
        </>
      }
    >
      <div className="dialog-sub">
        <div className="dialog-name">{player.player_name || player.player_wxid}</div>
        <div className="muted-text">当前积分：{fixed2(player.score)}</div>
      </div>
      <label className="field">
        <span className="field-label">调整分数（正数上分，负数下分）</span>
        <input
          ref={box}
          type="number"
          value={text}
          autoFocus
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') confirm()
          }}
        />
      </label>
    </Modal>
  )
}
