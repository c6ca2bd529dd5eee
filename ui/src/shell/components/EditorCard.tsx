import { Settings } from 'lucide-react'
import type { ReactNode } from 'react'

export function EditorCard({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="card editor-card">
      <h3 className="card-title">
        <Settings size={16} aria-hidden />
        {title}
      </h3>
      {children}
    </section>
  )
}
