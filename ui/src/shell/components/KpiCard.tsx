import type { LucideIcon } from 'lucide-react'
import type { ReactNode } from 'react'

interface KpiCardProps {
  icon: LucideIcon
  label: string
  value: ReactNode
  tone?: 'ok' | 'warn' | 'err'
}

export function KpiCard({ icon: Icon, label, value, tone }: KpiCardProps) {
  return (
    <div className="card kpi-card">
      <div className="kpi-head">
        <Icon size={16} aria-hidden />
        <span>{label}</span>
      </div>
      <div className={tone ? `kpi-value tone-${tone}` : 'kpi-value'}>{value}</div>
    </div>
  )
}
