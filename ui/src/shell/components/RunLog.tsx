import type { LogLine } from '../../api/events'

const kKnownLevels = new Set(['ok', 'warn', 'error'])

// Run log lines, newest first as given: the level in capitals, then the
// message. Levels other than ok/warn/error look neutral.
export function RunLogLines({ lines }: { lines: readonly LogLine[] }) {
  return (
    <ul className="log-lines">
      {lines.map((line, i) => (
        <li key={i} className={kKnownLevels.has(line.level) ? `log-line ${line.level}` : 'log-line'}>
          <span className="log-level">{line.level.toUpperCase()}</span>
          <span className="log-msg">{line.msg}</span>
        </li>
      ))}
    </ul>
  )
}
