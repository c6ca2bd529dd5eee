import { Settings } from 'lucide-react'
import type { ReactNode } from 'react'

// A card titled with the settings mark; `className` sets its layout.
export function EditorCard({
  title,
  className = 'editor-card',
  children,
}: {
  title: string
  className?: string
  children: ReactNode
}) {
  return (
    <section className={`card ${className}`}>
      <h3 className="card-title">
        <Settings size={16} aria-hidden />
        {title}
      </h3>
      {children}
    </section>
  )
}
