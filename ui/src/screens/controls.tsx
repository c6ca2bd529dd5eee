import { useState, type ReactNode } from 'react'

// A switch with its label and a grey note under it.
export function SwitchLine({
  label,
  note,
  checked,
  onChange,
}: {
  label: string
  note?: string
  checked: boolean
  onChange: (on: boolean) => void
}) {
  return (
    <label className="switch-line">
      <span className="switch-text">
        <span className="switch-label">{label}</span>
        {note && <span className="switch-note">{note}</span>}
      </span>
      <input type="checkbox" className="switch" checked={checked} onChange={(e) => onChange(e.target.checked)} />
    </label>
  )
}

// Label-value rows of a detail card.
export function KeyValues({ rows }: { rows: ReadonlyArray<{ key: string; value: ReactNode; title?: string }> }) {
  return (
    <dl className="kv-rows">
      {rows.map((row) => (
        <div key={row.key} className="kv-row">
          <dt>{row.key}</dt>
          <dd title={row.title}>{row.value}</dd>
        </div>
      ))}
    </dl>
  )
}

interface NumberBoxProps {
  value: number
  // The value a typed text stands for (the box's own rules: fallbacks, bounds).
  read: (text: string) => number
  onChange: (value: number) => void
  // Leaving the box; gets the text it holds (the value shown when untouched).
  onCommit?: (text: string) => void
  min?: number
  max?: number
  step?: number
  disabled?: boolean
  title?: string
  ariaLabel?: string
}

// A number box that shows what is typed while it has the focus (so clearing
// it to type anew works even where an empty box stands for a fallback) and
// the value itself otherwise. Every keystroke hands on the value it stands for.
export function NumberBox({ value, read, onChange, onCommit, min, max, step, disabled, title, ariaLabel }: NumberBoxProps) {
  const [typed, setTyped] = useState<string | null>(null)
  return (
    <input
      type="number"
      value={typed ?? String(value)}
      min={min}
      max={max}
      step={step}
      disabled={disabled}
      title={title}
      aria-label={ariaLabel}
      onChange={(e) => {
        setTyped(e.target.value)
        onChange(read(e.target.value))
      }}
      onBlur={(e) => {
        setTyped(null)
        onCommit?.(e.target.value)
      }}
    />
  )
}
