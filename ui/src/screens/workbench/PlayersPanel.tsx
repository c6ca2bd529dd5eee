import { Search } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useFrame } from '../../app/useFrame'
import { resetPlayerConfirm, type PlayerRole } from '../../logic/playerActions'
import {
  displayName,
  filterPlayers,
  homeMarkColors,
  homeMarkHover,
  homeMarks,
  isManager,
  playerFigures,
  playerMenuItems,
  roleTags,
  type HomeMark,
  type PlayerMenuAction,
} from '../../logic/players'
import type { GamePlayer } from '../../logic/records'
import { roomNameOf } from '../../logic/roomKey'
import { PlayerAvatar } from '../../shell/components/Avatars'
import { EmptyText } from '../../shell/components/EmptyText'
import { RowMenu, type RowMenuItem } from '../../shell/components/RowMenu'
import { AgentStatsDialog, kClosedAgentDialog, type AgentDialogState } from './AgentStatsDialog'
import { BetRecordsModal } from './BetRecordsModal'
import { browserDialogs } from './gameActions'
import { ScoreAdjustModal } from './ScoreAdjustModal'
import type { ScoreDesk } from './scoreDesk'
import { ScoreLogModal } from './ScoreLogModal'
import { TableHead } from './TableHead'
import './scores.css'

export interface PlayersPanelProps {
  // The workbench's shared state of the players grid, the score records
  // panel and their dialogs (`useScoreDesk`), one per workbench.
  desk: ScoreDesk
}

const kCopiedMarkMs = 1200
const kHeads = ['成员', '余额', '上分', '下分', '流水', '输赢', '局', '操作']

const kRoleOfAction: Partial<Record<PlayerMenuAction, PlayerRole>> = {
  chief: 'chief',
  superAdmin: 'superAdmin',
  admin: 'admin',
  betBan: 'betBan',
  shill: 'shill',
}

function HomeTag({ mark, mainName, linkedName }: { mark: HomeMark; mainName: string; linkedName: string }) {
  return (
    <span className="tag home" style={{ background: homeMarkColors[mark] }} title={homeMarkHover(mark, mainName, linkedName)}>
      {mark}
    </span>
  )
}

// The room's players with their roles, figures and row menu; the score
// dialog, bet records, score log and agent dialog open from here.
export function PlayersPanel({ desk }: PlayersPanelProps) {
  const { state, gameKey } = useFrame()
  const { players, bets, rooms, gameConfig } = state
  const { actions } = desk
  const mainRoomId = gameKey
  const linkedRoomId = gameConfig.linked_room
  const [search, setSearch] = useState('')
  const [copiedId, setCopiedId] = useState<string | null>(null)
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const [adjusting, setAdjusting] = useState<GamePlayer | null>(null)
  const [betRecordsOf, setBetRecordsOf] = useState<GamePlayer | null>(null)
  const [agentDialog, setAgentDialog] = useState<AgentDialogState>(kClosedAgentDialog)

  useEffect(
    () => () => {
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current)
    },
    [],
  )

  const marks = homeMarks(players, bets, mainRoomId, linkedRoomId)
  const mainName = roomNameOf(rooms, mainRoomId)
  const linkedName = roomNameOf(rooms, linkedRoomId)
  const shown = filterPlayers(players, search)
  // A dialog shows the player's row as it is now, or as it was when he left.
  const current = (p: GamePlayer) => players.find((q) => q.player_wxid === p.player_wxid) ?? p

  const copyId = (id: string) => {
    if (navigator.clipboard) void navigator.clipboard.writeText(id).catch(() => {})
    setCopiedId(id)
    if (copiedTimer.current !== null) clearTimeout(copiedTimer.current)
    copiedTimer.current = setTimeout(() => setCopiedId((shownId) => (shownId === id ? null : shownId)), kCopiedMarkMs)
  }

  const reset = async (p: GamePlayer) => {
    if (!browserDialogs.confirm(resetPlayerConfirm(displayName(p)))) return
    await actions.onResetPlayerStats(p)
    desk.reloadPanel()
    if (desk.log?.player.player_wxid === p.player_wxid) desk.emptyLog()
  }

  const adjust = async (p: GamePlayer, delta: number) => {
    setAdjusting(null)
    await actions.onAdjust(p, delta)
    desk.reloadPanel()
    if (desk.log?.player.player_wxid === p.player_wxid) desk.openLog(p, 'target')
  }

  const openAgent = (p: GamePlayer) =>
    setAgentDialog((d) => ({ ...d, agent: p, openSeq: d.openSeq + 1 }))

  const menuOf = (p: GamePlayer): RowMenuItem[] =>
    playerMenuItems(p).map((item) => ({
      label: item.label,
      title: item.hover,
      active: item.active,
      danger: item.danger,
      divider: item.dividerBefore,
      action: () => {
        const role = kRoleOfAction[item.action]
        if (role !== undefined) {
          void actions.onSetRole(role, p, !item.active)
          return
        }
        switch (item.action) {
          case 'agent':
            void actions.onBindAgent(p)
            break
          case 'operatorLog':
            desk.openLog(p, 'operator')
            break
          case 'betRecords':
            setBetRecordsOf(p)
            break
          case 'reset':
            void reset(p)
            break
          case 'delete':
            void actions.onDeletePlayer(p)
            break
        }
      },
    }))

  let body
  if (players.length === 0) body = <EmptyText text="暂无玩家（下注或刷新成员后出现）" />
  else if (shown.length === 0) body = <EmptyText text="没有匹配成员" />
  else
    body = (
      <table className="wb-table players-table">
        <TableHead heads={kHeads} numeric={kHeads.slice(1, 7)} />
        <tbody>
          {shown.map((p) => {
            const f = playerFigures(p)
            const mark = marks.get(p.player_wxid)
            const name = p.player_name || '未命名成员'
            return (
              <tr key={p.player_wxid || p.id}>
                <td>
                  <div className="member">
                    <PlayerAvatar url={p.player_avatar} />
                    <div className="member-text">
                      <div className="name-line">
                        <span className="member-name" title={name}>
                          {name}
                        </span>
                        {roleTags(p).map((t) => (
                          <span key={t.text} className={t.tone ? `tag ${t.tone}` : 'tag'} title={t.hover}>
                            {t.text}
                          </span>
                        ))}
                        {linkedRoomId !== '' && mark !== undefined && (
                          <HomeTag mark={mark} mainName={mainName} linkedName={linkedName} />
                        )}
                      </div>
                      {p.player_wxid !== '' && (
                        <button
                          type="button"
                          className={copiedId === p.player_wxid ? 'member-id copied' : 'member-id'}
                          title="成员 ID（点击复制，绑定上下级时用）"
                          onClick={() => copyId(p.player_wxid)}
                        >
                          {copiedId === p.player_wxid ? '已复制✓' : `ID: ${p.player_wxid}`}
                        </button>
                      )}
                      {p.agent_name !== '' && (
                        <div className="member-agent" title={`归属管理号：${p.agent_name}（${p.agent_id}）`}>
                          属 {p.agent_name}
                        </div>
                      )}
                    </div>
                  </div>
                </td>
                <td className={`num ${f.score.tone}`}>{f.score.text}</td>
                <td className={`num ${f.totalUp.tone}`}>{f.totalUp.text}</td>
                <td className={`num ${f.totalDown.tone}`}>{f.totalDown.text}</td>
                <td className={`num ${f.totalBet.tone}`}>{f.totalBet.text}</td>
                <td className={`num ${f.totalWin.tone}`}>{f.totalWin.text}</td>
                <td className={`num ${f.rounds.tone}`}>{f.rounds.text}</td>
                <td>
                  <div className="row-actions">
                    <button type="button" className="ghost small" title="给该玩家上分 / 下分" onClick={() => setAdjusting(p)}>
                      分
                    </button>
                    <button
                      type="button"
                      className="ghost small"
                      title="查看给该玩家上下分的记录"
                      onClick={() => desk.openLog(p, 'target')}
                    >
                      记录
                    </button>
                    {isManager(p) && (
                      <button
                        type="button"
                        className="ghost small"
                        title="代理视角：TA名下每个玩家的余额、流水、输赢，以及我给他上了多少下了多少"
                        onClick={() => openAgent(p)}
                      >
                        名下
                      </button>
                    )}
                    <RowMenu items={menuOf(p)} label={`${p.player_name || '该成员'} 的更多操作`} />
                  </div>
                </td>
              </tr>
            )
          })}
        </tbody>
      </table>
    )

  return (
    <section className="card wb-players">
      <div className="panel-head">
        <h3 className="card-title">群成员 / 玩家积分</h3>
        <label className="players-search">
          <Search size={15} aria-hidden />
          <input type="search" placeholder="搜索昵称" value={search} onChange={(e) => setSearch(e.target.value)} />
        </label>
      </div>
      {body}

      {adjusting && (
        <ScoreAdjustModal
          player={current(adjusting)}
          onConfirm={(delta) => void adjust(current(adjusting), delta)}
          onClose={() => setAdjusting(null)}
        />
      )}
      {betRecordsOf && (
        <BetRecordsModal
          player={current(betRecordsOf)}
          load={actions.onLoadPlayerBetRecords}
          onClose={() => setBetRecordsOf(null)}
        />
      )}
      {desk.log && <ScoreLogModal desk={desk} target={desk.log} />}
      {agentDialog.agent && (
        <AgentStatsDialog desk={desk} dialog={{ ...agentDialog, agent: agentDialog.agent }} setDialog={setAgentDialog} />
      )}
    </section>
  )
}
