import { RefreshCw } from 'lucide-react'
import { useEffect, useState } from 'react'
import {
  filterArchive,
  filterLifetime,
  filterWins,
  historyTabs,
  lifetimeRow,
  winRow,
  type HistoryTab,
  type WinOutcome,
} from '../../logic/history'
import type { PlayerLifetimeStat, ScoreRecord, WinArchiveEntry } from '../../logic/records'
import { EmptyText } from '../../shell/components/EmptyText'
import { Modal } from '../../shell/components/Modal'
import { Spinner } from '../../shell/components/Spinner'
import { Tabs } from '../../shell/components/Tabs'
import { formatDateTime } from '../../shell/format'
import type { ScoreActions } from './scoreActions'
import { ScoreRecordList } from './ScoreRecordList'
import { TableHead } from './TableHead'

const kArchiveLimit = 1000

const kOutcomeBadge: Readonly<Record<WinOutcome, string>> = { 改单: 'badge warn', 赢: 'badge ok', 输: 'badge error' }

interface Lists {
  lifetime: PlayerLifetimeStat[]
  archive: ScoreRecord[]
  wins: WinArchiveEntry[]
}

const kNoLists: Lists = { lifetime: [], archive: [], wins: [] }

function SummaryTable({ list, loading }: { list: readonly PlayerLifetimeStat[]; loading: boolean }) {
  if (loading) return <EmptyText text="正在加载历史汇总..." />
  if (list.length === 0) return <EmptyText text="暂无历史数据" />
  const heads = ['玩家', '历史总输赢', '历史总上分', '历史总下分', '上下分净额', '历史流水', '期数', '输赢流水', '最后上下分']
  return (
    <table className="wb-table score-table">
      <TableHead heads={heads} numeric={heads.slice(1, 7)} />
      <tbody>
        {list.map((s) => {
          const row = lifetimeRow(s, formatDateTime)
          return (
            <tr key={s.player_wxid}>
              <td title={row.hover}>{row.name}</td>
              <td className={`num ${row.winTone}`}>{row.win}</td>
              <td className="num tone-ok">{row.up}</td>
              <td className="num tone-dan">{row.down}</td>
              <td className={`num ${row.netTone}`}>{row.net}</td>
              <td className="num">{row.bet}</td>
              <td className="num">{row.rounds}</td>
              <td title={row.winRowsHover}>{row.winRows}</td>
              <td className="nowrap">{row.lastAdjust}</td>
            </tr>
          )
        })}
      </tbody>
    </table>
  )
}

function WinTable({ list, loading }: { list: readonly WinArchiveEntry[]; loading: boolean }) {
  if (loading) return <EmptyText text="正在加载输赢流水..." />
  if (list.length === 0) return <EmptyText text="暂无输赢记录" />
  const heads = ['时间', '期号', '玩家', '押', '下注', '开奖', '结果', '输赢', '抽水', '结算后余额']
  return (
    <table className="wb-table score-table compact">
      <TableHead heads={heads} numeric={['下注', '输赢', '抽水', '结算后余额']} />
      <tbody>
        {list.map((w) => {
          const row = winRow(w, formatDateTime)
          return (
            <tr key={w.id}>
              <td className="nowrap">{row.time}</td>
              <td>{row.issue}</td>
              <td title={row.hover}>{row.name}</td>
              <td>{row.direction}</td>
              <td className="num">{row.bet}</td>
              <td>{row.draw}</td>
              <td>
                <span className={kOutcomeBadge[row.outcome]}>{row.outcome}</span>
              </td>
              <td className={`num ${row.deltaTone}`}>{row.delta}</td>
              <td className="num">{row.rake}</td>
              <td className="num">{row.balanceAfter}</td>
            </tr>
          )
        })}
      </tbody>
    </table>
  )
}

// The permanent archives: lifetime figures per player, every score move and
// every result line. Nothing the page clears reaches them.
export function HistoryModal({
  actions,
  tab,
  setTab,
  onClose,
}: {
  actions: ScoreActions
  // The tab lives with the workbench, so it stays between openings.
  tab: HistoryTab
  setTab: (tab: HistoryTab) => void
  onClose: () => void
}) {
  const [lists, setLists] = useState<Lists>(kNoLists)
  const [loading, setLoading] = useState(false)
  const [search, setSearch] = useState('')

  const load = async () => {
    setLoading(true)
    try {
      const [lifetime, archive, wins] = await Promise.all([
        actions.onLoadLifetimeStats(),
        actions.onLoadScoreArchive(null, kArchiveLimit),
        actions.onLoadWinArchive(null, kArchiveLimit),
      ])
      setLists({ lifetime, archive, wins })
    } catch {
      setLists(kNoLists)
    } finally {
      setLoading(false)
    }
  }

  useEffect(() => {
    void load()
    // Once per opening: the dialog mounts when it opens.
  }, [])

  const tabs = historyTabs(lists.lifetime.length, lists.archive.length, lists.wins.length)
  return (
    <Modal
      title="历史记录（永久保存）"
      size="wide"
      onClose={onClose}
      onBackdrop={onClose}
      actions={
        <>
          <button type="button" className="ghost" disabled={loading} onClick={() => void load()}>
            {loading ? <Spinner /> : <RefreshCw size={16} aria-hidden />}
            刷新
          </button>
          <button type="button" className="primary" onClick={onClose}>
            关闭
          </button>
        </>
      }
    >
      <p className="history-note">
        这里的数据<b>只增不删</b>：清空上下分记录、一键清空账单、重置玩家，都不会影响这里。
      </p>
      <div className="history-bar">
        <Tabs tabs={tabs.map((t) => ({ value: t.tab, label: t.label }))} selected={tab} onSelect={setTab} />
        <input
          type="search"
          className="find-input"
          placeholder="按昵称 / ID 筛选"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      {tab === 'summary' && <SummaryTable list={filterLifetime(lists.lifetime, search)} loading={loading} />}
      {tab === 'flow' && (
        <ScoreRecordList
          records={filterArchive(lists.archive, search)}
          loading={loading}
          emptyText="暂无历史上下分记录"
          compact
        />
      )}
      {tab === 'win' && <WinTable list={filterWins(lists.wins, search)} loading={loading} />}
    </Modal>
  )
}
