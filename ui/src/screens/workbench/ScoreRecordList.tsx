import type { ScoreRecord } from '../../logic/records'
import { scoreRecordRow } from '../../logic/scoreRecords'
import { EmptyText } from '../../shell/components/EmptyText'
import { formatDateTime } from '../../shell/format'
import { TableHead } from './TableHead'

interface ScoreRecordListProps {
  records: readonly ScoreRecord[]
  loading: boolean
  emptyText: string
  // The dialogs' denser form; the columns are the same.
  compact?: boolean
}

const kHeads = ['时间', '操作人', '玩家', '类型', '金额', '玩家余额', '操作人余额', '来源']

export function ScoreRecordList({ records, loading, emptyText, compact = false }: ScoreRecordListProps) {
  if (loading) return <EmptyText text="正在加载上下分记录..." />
  if (records.length === 0) return <EmptyText text={emptyText} />
  return (
    <div className={compact ? 'score-list compact' : 'score-list'}>
      <table className="wb-table score-table">
          <TableHead heads={kHeads} numeric={['金额', '玩家余额', '操作人余额']} />
        <tbody>
          {records.map((r) => {
            const row = scoreRecordRow(r, formatDateTime)
            return (
              <tr key={r.id}>
                <td className="nowrap">{row.time}</td>
                <td title={row.operatorHover}>{row.operator}</td>
                <td title={row.targetHover}>{row.target}</td>
                <td>
                  <span className={row.up ? 'badge ok' : 'badge error'}>{row.kind}</span>
                </td>
                <td className={`num ${row.amountTone}`}>{row.amount}</td>
                <td className="num">{row.balanceAfter}</td>
                <td className={`num ${row.operatorBalanceTone}`}>{row.operatorBalance}</td>
                <td>{row.source}</td>
              </tr>
            )
          })}
        </tbody>
      </table>
    </div>
  )
}
