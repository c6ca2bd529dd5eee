export function StatusBadge({ on, text }: { on: boolean; text: string }) {
  return <span className={on ? 'badge ok' : 'badge muted'}>{text}</span>
}
