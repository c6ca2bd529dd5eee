import type { LucideIcon } from 'lucide-react'

interface NavItemProps {
  icon: LucideIcon
  label: string
  count?: number
  active: boolean
  onSelect: () => void
}

export function NavItem({ icon: Icon, label, count = 0, active, onSelect }: NavItemProps) {
  return (
    <button type="button" className={active ? 'nav-item active' : 'nav-item'} aria-current={active ? 'page' : undefined} onClick={onSelect}>
      <Icon size={18} aria-hidden />
      <span className="nav-label">{label}</span>
      {count > 0 && <span className="pill brand">{count}</span>}
    </button>
  )
}
