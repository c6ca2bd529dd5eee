import { Ellipsis } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { createPortal } from 'react-dom'
import { kRowMenuWidth, rowMenuPlacement } from './rowMenuPlacement'

export interface RowMenuItem {
  label: string
  title?: string
  active?: boolean
  danger?: boolean
  // A separating line above the item.
  divider?: boolean
  action: () => void
}

// An ellipsis button with a pop-up list, drawn on the document body so that
// no scrolling container clips it.
export function RowMenu({ items, label = '更多操作' }: { items: RowMenuItem[]; label?: string }) {
  const [at, setAt] = useState<{ left: number; top: number } | null>(null)
  const trigger = useRef<HTMLButtonElement>(null)
  const menu = useRef<HTMLDivElement>(null)

  useEffect(() => {
    if (at === null) return
    const close = () => setAt(null)
    const press = (e: MouseEvent) => {
      const target = e.target as Node
      if (trigger.current?.contains(target) || menu.current?.contains(target)) return
      close()
    }
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close()
    }
    document.addEventListener('mousedown', press)
    document.addEventListener('keydown', key)
    window.addEventListener('resize', close)
    // Capture, so that scrolling inside any container counts too.
    window.addEventListener('scroll', close, true)
    return () => {
      document.removeEventListener('mousedown', press)
      document.removeEventListener('keydown', key)
      window.removeEventListener('resize', close)
      window.removeEventListener('scroll', close, true)
    }
  }, [at])

  const toggle = () => {
    if (at !== null || trigger.current === null) {
      setAt(null)
      return
    }
    const box = trigger.current.getBoundingClientRect()
    setAt(rowMenuPlacement(box, items.length, { width: window.innerWidth, height: window.innerHeight }))
  }

  return (
    <>
      <button
        ref={trigger}
        type="button"
        className={at ? 'icon row-menu-trigger open' : 'icon row-menu-trigger'}
        title={label}
        aria-label={label}
        aria-expanded={at !== null}
        onClick={toggle}
      >
        <Ellipsis size={18} aria-hidden />
      </button>
      {at &&
        createPortal(
          <div ref={menu} className="row-menu" role="menu" style={{ left: at.left, top: at.top, width: kRowMenuWidth }}>
            {items.map((item, i) => (
              <button
                key={i}
                type="button"
                role="menuitem"
                title={item.title}
                className={['row-menu-item', item.danger && 'danger', item.divider && 'divider'].filter(Boolean).join(' ')}
                onClick={() => {
                  setAt(null)
                  item.action()
                }}
              >
                <span>{item.label}</span>
                {item.active && <span className="row-menu-dot" aria-label="当前" />}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </>
  )
}
