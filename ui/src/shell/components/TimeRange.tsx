// The two ends of a time window to the minute; an empty end stands for now.
export function TimeRange({
  from,
  to,
  onFrom,
  onTo,
}: {
  from: string
  to: string
  onFrom: (text: string) => void
  onTo: (text: string) => void
}) {
  return (
    <>
      <input
        type="datetime-local"
        title="开始时间（精确到分钟）"
        aria-label="开始时间"
        value={from}
        onChange={(e) => onFrom(e.target.value)}
      />
      <span className="range-sep">~</span>
      <input
        type="datetime-local"
        title="结束时间（留空 = 到现在）"
        aria-label="结束时间"
        value={to}
        onChange={(e) => onTo(e.target.value)}
      />
    </>
  )
}
