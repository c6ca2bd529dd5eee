import type { ReactNode } from 'react'
import { useRunning } from '../../app/useRunning'
import { Spinner } from './Spinner'

interface RunningButtonProps {
  label: string
  title?: string
  icon?: ReactNode
  className?: string
  // Disabled for a reason of its own as well, running or not.
  disabled?: boolean
  run: () => unknown
}

// A button that spins and stays disabled while its action runs.
export function RunningButton({ label, title, icon, className = 'ghost', disabled = false, run }: RunningButtonProps) {
  const { running, start } = useRunning(run)
  return (
    <button type="button" className={className} title={title} disabled={running || disabled} aria-busy={running} onClick={start}>
      {running ? <Spinner /> : icon}
      {label}
    </button>
  )
}
