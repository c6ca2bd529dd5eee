import type { LiveBetSummary as Summary, SummaryCell, SummaryPanel } from '../../logic/betSummary'
import { playKindChipColors } from '../../logic/betSummary'

function Cells({ cells }: { cells: readonly SummaryCell[] }) {
  return (
    <div className="summary-cells">
      {cells.map((cell) => (
        <div key={cell.label} className="summary-cell" title={cell.hover}>
          <div className="summary-label">{cell.label}</div>
          <div className={cell.tone ? `summary-value ${cell.tone}` : 'summary-value'}>{cell.value}</div>
        </div>
      ))}
    </div>
  )
}

function PanelHead({ panel }: { panel: SummaryPanel }) {
  if (panel.kind === null) return null
  const chip = (
    <span className="kind-chip" style={{ background: playKindChipColors[panel.kind] }}>
      {panel.kind}
    </span>
  )
  if (panel.title === null) return <div className="summary-head">{chip}</div>
  return (
    <div className="summary-head">
      <b>{panel.title.role}</b> <span title={panel.title.roomId}>{panel.title.roomName}</span>
      {'\u3000'}
      {chip}
    </div>
  )
}

function Panel({ panel }: { panel: SummaryPanel }) {
  return (
    <div className="summary-panel">
      <PanelHead panel={panel} />
      <Cells cells={panel.cells} />
      {panel.specialCells.length > 0 && <Cells cells={panel.specialCells} />}
    </div>
  )
}

// The live totals of the open issue, shills left out, in the layout the room
// calls for.
export function LiveBetSummary({ summary }: { summary: Summary }) {
  if (summary.layout === 'single') {
    return (
      <div className="live-summary single">
        <Panel panel={summary.panels[0]} />
      </div>
    )
  }
  const [first, second] = summary.panels
  return (
    <div className={`live-summary ${summary.layout}`}>
      <Panel panel={first} />
      <div className="summary-rule" aria-hidden />
      <Panel panel={second} />
    </div>
  )
}
