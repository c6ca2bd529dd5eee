import { RefreshCw } from 'lucide-react'
import { Fragment, useEffect, useRef, useState } from 'react'
import { fixed2, plusFromZero, toneFromZero } from '../../logic/amounts'
import {
  activeMembers,
  agentBillTopLine,
  agentCopy,
  branchesByWin,
  branchesOf,
  copyFailedTip,
  grandTotals,
  ownSheet,
  type Branch,
  type SheetTotals,
} from '../../logic/agentBill'
import {
  agentHeadLine,
  agentMembersEmptyText,
  agentSortOptions,
  memberSums,
  shownMembers,
  wantsAgentTree,
  type AgentSort,
} from '../../logic/agentMembers'
import type { AgentMemberStat, AgentTreeMemberStat, GamePlayer, ScoreRecord } from '../../logic/records'
import { PlayerAvatar } from '../../shell/components/Avatars'
import { EmptyText } from '../../shell/components/EmptyText'
import { Modal } from '../../shell/components/Modal'
import { Spinner } from '../../shell/components/Spinner'
import { Tabs } from '../../shell/components/Tabs'
import { formatAmount, formatDateTime, signedTone } from '../../shell/format'
import type { ScoreDesk } from './scoreDesk'
import { ScoreRecordList } from './ScoreRecordList'
import { TableHead } from './TableHead'

const kDetailLimit = 120
const kBranchHeads = ['序号', '昵称', '余额', '上分', '下分', '流水', '输赢']
const kOwnHeads = ['序号', '昵称', '余额', '上分', '下分', '净上分', '流水', '输赢']
const kCopyTipMs = 3000

export type AgentView = 'members' | 'bill'

const kViews: ReadonlyArray<{ value: AgentView; label: string }> = [
  { value: 'members', label: '成员' },
  { value: 'bill', label: '账单' },
]

// What the agent dialog keeps between openings: the lists until the next
// opening replaces them, and the sort for as long as the workbench lives.
export interface AgentDialogState {
  agent: GamePlayer | null
  members: AgentMemberStat[]
  tree: AgentTreeMemberStat[]
  sort: AgentSort
  // Bumped at each opening, which resets the search, the view and the detail.
  openSeq: number
}

export const kClosedAgentDialog: AgentDialogState = { agent: null, members: [], tree: [], sort: 'recent', openSeq: 0 }

// The agent's own tags in the dialog head.
function agentTags(p: GamePlayer): string[] {
  return [p.is_chief_admin && '总', p.is_super_admin && '超', p.is_admin && '管'].filter((t): t is string => !!t)
}

function Amount({ value, signed = false, tone }: { value: number; signed?: boolean; tone?: string }) {
  return <td className={`num ${tone ?? signedTone(value, signed)}`}>{formatAmount(value, signed)}</td>
}

function MembersView({
  agent,
  shown,
  loading,
  search,
  setSearch,
  sort,
  setSort,
  filterLabel,
  opened,
  detail,
  detailLoading,
  toggle,
}: {
  agent: GamePlayer
  shown: AgentMemberStat[]
  loading: boolean
  search: string
  setSearch: (s: string) => void
  sort: AgentSort
  setSort: (s: AgentSort) => void
  filterLabel: string
  opened: string | null
  detail: ScoreRecord[]
  detailLoading: boolean
  toggle: (m: AgentMemberStat) => void
}) {
  const sums = memberSums(shown)
  const net = sums.up - sums.down
  const cells: Array<{ label: string; value: string; tone: string }> = [
    { label: '净给出（上分 − 下分）', value: plusFromZero(net), tone: toneFromZero(net) },
    { label: '我共上分', value: fixed2(sums.up), tone: 'tone-ok' },
    { label: '我共下分', value: fixed2(sums.down), tone: 'tone-dan' },
    { label: '名下余额合计', value: fixed2(sums.balance), tone: '' },
    { label: '名下总流水', value: fixed2(sums.bet), tone: '' },
    { label: '名下总输赢', value: plusFromZero(sums.win), tone: toneFromZero(sums.win) },
  ]
  const heads = ['玩家', '我上分', '我下分', '净给出', '当前余额', '流水', '输赢', '最近操作', '操作']
  let list
  if (loading) list = <EmptyText text="正在加载名下玩家..." />
  else if (shown.length === 0) list = <EmptyText text={agentMembersEmptyText(search.trim())} />
  else
    list = (
      <table className="wb-table score-table">
        <TableHead heads={heads} numeric={heads.slice(1, 7)} />
        <tbody>
          {shown.map((m) => {
            const given = m.up_by_agent - m.down_by_agent
            const isOpen = opened === m.player_wxid
            return (
              <Fragment key={m.player_wxid}>
                <tr>
                  <td title={m.player_wxid}>
                    <span className="name-line">
                      {m.player_name || m.player_wxid}
                      {m.is_admin && <span className="tag">管</span>}
                      {m.bet_banned && (
                        <span className="tag danger" title="已限制下注">
                          禁投
                        </span>
                      )}
                    </span>
                  </td>
                  <td className="num tone-ok">{fixed2(m.up_by_agent)}</td>
                  <td className="num tone-dan">{fixed2(m.down_by_agent)}</td>
                  <td className={`num ${toneFromZero(given)}`}>{plusFromZero(given)}</td>
                  <td className={`num ${m.score < 0 ? 'tone-dan' : ''}`}>{fixed2(m.score)}</td>
                  <td className="num">{fixed2(m.total_bet)}</td>
                  <td className={`num ${toneFromZero(m.total_win)}`}>{plusFromZero(m.total_win)}</td>
                  <td className="nowrap">{m.last_time !== 0 ? formatDateTime(m.last_time) : '-'}</td>
                  <td>
                    <button
                      type="button"
                      className="ghost small"
                      title="展开我给这个玩家的逐笔明细"
                      onClick={() => toggle(m)}
                    >
                      {isOpen ? '收起' : `明细 ${m.op_count}`}
                    </button>
                  </td>
                </tr>
                {isOpen && (
                  <tr className="detail-row">
                    <td colSpan={heads.length}>
                      <ScoreRecordList records={detail} loading={detailLoading} emptyText="该时间段内没有记录" compact />
                    </td>
                  </tr>
                )}
              </Fragment>
            )
          })}
        </tbody>
      </table>
    )

  return (
    <>
      <div className="agent-head">
        <PlayerAvatar url={agent.player_avatar} />
        <div className="agent-who">
          <div className="name-line dialog-name">
            {agent.player_name || agent.player_wxid}
            {agentTags(agent).map((t) => (
              <span key={t} className="tag">
                {t}
              </span>
            ))}
          </div>
          <div className="muted-text">{agentHeadLine(agent, shown.length, filterLabel)}</div>
        </div>
        <input
          type="search"
          className="find-input"
          placeholder="搜索名下玩家"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <select title="排序" aria-label="排序" value={sort} onChange={(e) => setSort(e.target.value as AgentSort)}>
          {agentSortOptions.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </div>
      <div className="totals-strip">
        {cells.map((c) => (
          <div key={c.label} className="totals-cell">
            <div className="totals-label">{c.label}</div>
            <div className={`totals-value ${c.tone}`}>{c.value}</div>
          </div>
        ))}
      </div>
      {list}
    </>
  )
}

function TotalsCells({ t }: { t: SheetTotals }) {
  return (
    <>
      <Amount value={t.score} tone={t.score < 0 ? 'tone-dan' : ''} />
      <Amount value={t.up} tone="tone-ok" />
      <Amount value={t.down} tone="tone-dan" />
      <Amount value={t.bet} />
      <Amount value={t.win} signed />
    </>
  )
}

function BranchBlock({ branch }: { branch: Branch }) {
  const ordered = branch.head === null ? branch.rows : [branch.head, ...branch.rows]
  return (
    <div className="sheet-block">
      <div className="sheet-head">
        <b>{branch.name}</b>
        {branch.head?.is_admin && <span className="tag">管</span>}
        {branch.head?.is_super_admin && <span className="tag">超</span>}
        <span className="muted-text">名下 {branch.rows.length} 人</span>
      </div>
      <table className="wb-table sheet-table">
        <TableHead heads={kBranchHeads} numeric={kBranchHeads.slice(2)} />
        <tbody>
          {ordered.map((l, i) => (
            <tr key={l.player_wxid}>
              <td>{i + 1}</td>
              <td>
                <span className="name-line">
                  {l.player_name || l.player_wxid}
                  {l.player_wxid === branch.id && <span className="tag">管理</span>}
                </span>
              </td>
              <TotalsCells
                t={{ score: l.score, up: l.total_up, down: l.total_down, bet: l.total_bet, win: l.total_win, count: 1 }}
              />
            </tr>
          ))}
          <tr className="sheet-total">
            <td>小计</td>
            <td>—</td>
            <TotalsCells t={branch.totals} />
          </tr>
        </tbody>
      </table>
    </div>
  )
}

function OwnSheetTable({ agent, active }: { agent: GamePlayer; active: AgentMemberStat[] }) {
  const sheet = ownSheet(agent, active)
  return (
    <table className="wb-table sheet-table">
      <TableHead heads={kOwnHeads} numeric={kOwnHeads.slice(2)} />
      <tbody>
        {sheet.lines.map((l) => (
          <tr key={l.no}>
            <td>{l.no}</td>
            <td>
              <span className="name-line">
                {l.name}
                {l.self && <span className="tag">本人</span>}
              </span>
            </td>
            <Amount value={l.score} tone={l.score < 0 ? 'tone-dan' : ''} />
            <Amount value={l.up} tone="tone-ok" />
            <Amount value={l.down} tone="tone-dan" />
            <Amount value={l.net} signed />
            <Amount value={l.bet} />
            <Amount value={l.win} signed />
          </tr>
        ))}
        <tr className="sheet-total">
          <td>合计</td>
          <td>—</td>
          <Amount value={sheet.total.score} tone={sheet.total.score < 0 ? 'tone-dan' : ''} />
          <Amount value={sheet.total.up} tone="tone-ok" />
          <Amount value={sheet.total.down} tone="tone-dan" />
          <Amount value={sheet.total.net} signed />
          <Amount value={sheet.total.bet} />
          <Amount value={sheet.total.win} signed />
        </tr>
      </tbody>
    </table>
  )
}

// The bill sheet of the agent's downline: per branch for an agent with a
// tree, else his own table; "复制到Excel" copies it as tab-separated text.
export function AgentBillView({
  agent,
  shown,
  tree,
  copyTip,
  onCopy,
}: {
  agent: GamePlayer
  shown: AgentMemberStat[]
  tree: AgentTreeMemberStat[]
  copyTip: string
  onCopy: () => void
}) {
  const branches = branchesOf(tree)
  const active = activeMembers(shown)
  const grand = grandTotals(branches)
  return (
    <div className="agent-bill">
      <div className="agent-bill-top">
        <span>
          {agentBillTopLine(branches, active)}
          {copyTip !== '' && (
            <>
              {' · '}
              <b>{copyTip}</b>
            </>
          )}
        </span>
        <button type="button" className="primary small" title="复制成表格，可直接粘贴到 Excel" onClick={onCopy}>
          复制到Excel
        </button>
      </div>
      {branches.length > 0 ? (
        <>
          {branchesByWin(branches).map((b) => (
            <BranchBlock key={b.id} branch={b} />
          ))}
          <table className="wb-table sheet-table">
            <tbody>
              <tr className="sheet-total">
                <td>总计</td>
                <td>旗下 {grand.count} 人</td>
                <TotalsCells t={grand} />
              </tr>
            </tbody>
          </table>
        </>
      ) : (
        <OwnSheetTable agent={agent} active={active} />
      )}
    </div>
  )
}

// The downline of an admin, super admin or chief in the score panel's date
// window: what he gave and took back from each member, and the bill sheet.
export function AgentStatsDialog({
  desk,
  dialog,
  setDialog,
}: {
  desk: ScoreDesk
  dialog: AgentDialogState & { agent: GamePlayer }
  setDialog: (update: (d: AgentDialogState) => AgentDialogState) => void
}) {
  const { agent, members, tree, sort, openSeq } = dialog
  const { actions, dateWindow } = desk
  const [view, setView] = useState<AgentView>('members')
  const [search, setSearch] = useState('')
  const [loading, setLoading] = useState(false)
  const [opened, setOpened] = useState<string | null>(null)
  const [detail, setDetail] = useState<ScoreRecord[]>([])
  const [detailLoading, setDetailLoading] = useState(false)
  const [copyTip, setCopyTip] = useState('')
  const tipTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const close = () => setDialog((d) => ({ ...d, agent: null }))

  const load = async () => {
    if (desk.roomWxid === '') return
    setLoading(true)
    try {
      const list = await actions.onLoadAgentMembers(agent.player_wxid, dateWindow)
      setDialog((d) => ({ ...d, members: list }))
      let downline: AgentTreeMemberStat[] = []
      if (wantsAgentTree(agent)) {
        try {
          downline = await actions.onLoadAgentTree(agent.player_wxid, dateWindow)
        } catch {
          // Without the tree the sheet is the agent's own table.
        }
      }
      setDialog((d) => ({ ...d, tree: downline }))
    } catch {
      // The previous list stays; only the loading mark goes.
    } finally {
      setLoading(false)
    }
  }

  // Each opening starts afresh: members view, no search, no detail.
  useEffect(() => {
    setView('members')
    setSearch('')
    setOpened(null)
    setDetail([])
    void load()
  }, [openSeq])

  useEffect(
    () => () => {
      if (tipTimer.current !== null) clearTimeout(tipTimer.current)
    },
    [],
  )

  const shown = shownMembers(members, search, sort)

  const toggle = async (m: AgentMemberStat) => {
    if (opened === m.player_wxid) {
      setOpened(null)
      setDetail([])
      return
    }
    setOpened(m.player_wxid)
    setDetail([])
    setDetailLoading(true)
    try {
      setDetail(await actions.onLoadScoreRecords(m.player_wxid, agent.player_wxid, kDetailLimit, dateWindow))
    } catch {
      // Nothing to add: the detail stays as it is.
    } finally {
      setDetailLoading(false)
    }
  }

  const showTip = (tip: string) => {
    setCopyTip(tip)
    if (tipTimer.current !== null) clearTimeout(tipTimer.current)
    tipTimer.current = setTimeout(() => setCopyTip(''), kCopyTipMs)
  }

  const copy = async () => {
    const { text, tip } = agentCopy(agent, shown, tree)
    try {
      if (!navigator.clipboard) throw new Error('剪贴板不可用')
      await navigator.clipboard.writeText(text)
      showTip(tip)
    } catch (e) {
      showTip(copyFailedTip(e instanceof Error ? e.message : String(e)))
    }
  }

  return (
    <Modal
      title={`代理名下 · ${agent.player_name || agent.player_wxid}`}
      size="wide"
      onClose={close}
      onBackdrop={close}
      actions={
        <>
          <button type="button" className="ghost" disabled={loading} onClick={() => void load()}>
            {loading ? <Spinner /> : <RefreshCw size={16} aria-hidden />}
            刷新
          </button>
          <button type="button" className="primary" onClick={close}>
            关闭
          </button>
        </>
      }
    >
      <Tabs className="agent-views" tabs={kViews} selected={view} onSelect={setView} />
      {view === 'members' ? (
        <MembersView
          agent={agent}
          shown={shown}
          loading={loading}
          search={search}
          setSearch={setSearch}
          sort={sort}
          setSort={(s) => setDialog((d) => ({ ...d, sort: s }))}
          filterLabel={desk.filterLabel}
          opened={opened}
          detail={detail}
          detailLoading={detailLoading}
          toggle={(m) => void toggle(m)}
        />
      ) : (
        <AgentBillView agent={agent} shown={shown} tree={tree} copyTip={copyTip} onCopy={() => void copy()} />
      )}
    </Modal>
  )
}
