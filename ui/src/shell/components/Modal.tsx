import { X, type LucideIcon } from 'lucide-react'
import type { MouseEvent, ReactNode } from 'react'

interface ModalProps {
  title: string
  icon?: LucideIcon
  // "wide" is 820 px, "narrow" 400 px, else 560 px.
  size?: 'wide' | 'narrow'
  // The close icon in the head; always closes.
  onClose: () => void
  // A click on the backdrop; leave it out where the backdrop must not close.
  onBackdrop?: () => void
  actions?: ReactNode
  children: ReactNode
}

// A dialog above everything: head, scrolling body, grey action bar.
export function Modal({ title, icon: Icon, size, onClose, onBackdrop, actions, children }: ModalProps) {
  const backdrop = (e: MouseEvent<HTMLDivElement>) => {
    if (e.target === e.currentTarget) onBackdrop?.()
  }
  return (
    <div className="modal-backdrop" onClick={backdrop}>
      <div className={size ? `modal ${size}` : 'modal'} role="dialog" aria-modal="true" aria-label={title}>
        <div className="modal-head">
          {Icon && <Icon size={18} aria-hidden />}
          <h3>{title}</h3>
          <button type="button" className="icon" title="关闭" aria-label="关闭" onClick={onClose}>
            <X size={18} aria-hidden />
          </button>
        </div>
        <div className="modal-body">{children}</div>
        {actions && <div className="modal-actions">{actions}</div>}
      </div>
    </div>
  )
}
