import type { ReactNode } from 'react'

// A label above one control; the label element wraps it so a click on the
// text focuses the control.
export function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      {children}
    </label>
  )
}
