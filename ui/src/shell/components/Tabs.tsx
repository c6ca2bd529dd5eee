// A row of tabs on one grey strip; the selected one is lifted.
export function Tabs<T extends string>({
  tabs,
  selected,
  onSelect,
  className,
  title,
}: {
  tabs: ReadonlyArray<{ value: T; label: string }>
  selected: T
  onSelect: (value: T) => void
  className?: string
  title?: string
}) {
  return (
    <div className={className ? `segmented ${className}` : 'segmented'} role="tablist" title={title}>
      {tabs.map((t) => (
        <button
          key={t.value}
          type="button"
          role="tab"
          aria-selected={t.value === selected}
          className={t.value === selected ? 'active' : ''}
          onClick={() => onSelect(t.value)}
        >
          {t.label}
        </button>
      ))}
    </div>
  )
}
