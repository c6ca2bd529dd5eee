import type { Frame } from '../../app/frame'
import { errorText } from '../../app/runLog'
import type { TimeWindow } from '../../logic/period'
import {
  adjustStatus,
  agentBindingOf,
  betBanConfirm,
  bindAgentPrompt,
  deletePlayerConfirm,
  resetStatus,
  roleStatus,
  type PlayerRole,
} from '../../logic/playerActions'
import { displayName } from '../../logic/players'
import type {
  AgentMemberStat,
  AgentTreeMemberStat,
  GamePlayer,
  PlayerBetRecord,
  PlayerLifetimeStat,
  ScoreRecord,
  ScoreSummary,
  WinArchiveEntry,
} from '../../logic/records'
import { browserDialogs, type Dialogs } from './gameActions'

// The page's text prompt; null when the operator cancels.
export interface PromptDialogs extends Dialogs {
  prompt: (message: string, preset: string) => string | null
}

export const browserPromptDialogs: PromptDialogs = {
  ...browserDialogs,
  prompt: (message, preset) => window.prompt(message, preset),
}

const kNoTotals: ScoreSummary = { total_up: 0, total_down: 0, diff: 0 }

export interface ScoreActions {
  onAdjust: (player: GamePlayer, delta: number) => Promise<void>
  onDeletePlayer: (player: GamePlayer) => Promise<void>
  onSetRole: (role: PlayerRole, player: GamePlayer, on: boolean) => Promise<void>
  onBindAgent: (player: GamePlayer) => Promise<void>
  // The workbench has asked for the confirmation.
  onResetPlayerStats: (player: GamePlayer) => Promise<void>
  onLoadPlayerBetRecords: (playerWxid: string, limit: number) => Promise<PlayerBetRecord[]>
  // Answers the number of removed records; the workbench has asked.
  onClearScoreRecords: (window: TimeWindow) => Promise<number>
  onLoadScoreRecords: (
    target: string | null,
    operator: string | null,
    limit: number,
    window: TimeWindow,
  ) => Promise<ScoreRecord[]>
  onLoadSuperAdminSummary: (window: TimeWindow) => Promise<ScoreSummary>
  onLoadLifetimeStats: () => Promise<PlayerLifetimeStat[]>
  onLoadScoreArchive: (target: string | null, limit: number) => Promise<ScoreRecord[]>
  onLoadWinArchive: (player: string | null, limit: number) => Promise<WinArchiveEntry[]>
  onLoadAgentMembers: (agentWxid: string, window: TimeWindow) => Promise<AgentMemberStat[]>
  onLoadAgentTree: (agentWxid: string, window: TimeWindow) => Promise<AgentTreeMemberStat[]>
}

type RoleCall = (api: Frame['api'], room: string, player: string, on: boolean) => Promise<unknown>

const kRoleCalls: Readonly<Record<PlayerRole, RoleCall>> = {
  chief: (api, roomWxid, playerWxid, on) => api.setPlayerChiefAdmin({ roomWxid, playerWxid, isChiefAdmin: on }),
  superAdmin: (api, roomWxid, playerWxid, on) => api.setPlayerSuperAdmin({ roomWxid, playerWxid, isSuperAdmin: on }),
  admin: (api, roomWxid, playerWxid, on) => api.setPlayerAdmin({ roomWxid, playerWxid, isAdmin: on }),
  betBan: (api, roomWxid, playerWxid, on) => api.setPlayerBetBanned({ roomWxid, playerWxid, banned: on }),
  shill: (api, roomWxid, playerWxid, on) => api.setPlayerShill({ roomWxid, playerWxid, shill: on }),
}

const kRoleNames: Readonly<Record<PlayerRole, string>> = {
  chief: '设置总管',
  superAdmin: '设置超级管理员',
  admin: '设置管理员',
  betBan: '设置下注限制',
  shill: '设置水军',
}

// The actions of the players grid and the score records on the room
// `gameKey`. Each change says on the game status line what happened and
// reloads the game; a failure says so there too ("{what}失败：{error}") and
// the reload shows what is stored. The readers hand back what they read and
// fail as their command fails, so the caller keeps what it shows.
export function scoreActions(frame: Frame, gameKey: string, dialogs: PromptDialogs = browserPromptDialogs): ScoreActions {
  const { api } = frame
  const reload = () => frame.loadGame(gameKey, { silent: true })
  const roomWxid = gameKey

  // `body` answers the status text, or null to leave the status line as it is.
  const change = async (what: string, body: () => Promise<string | null>) => {
    if (gameKey === '') return
    const status = frame.statusLine()
    try {
      const text = await body()
      if (text !== null) status(text)
    } catch (e) {
      status(`${what}失败：${errorText(e)}`)
    }
    await reload()
  }

  return {
    onAdjust: (player, delta) =>
      change(delta > 0 ? '上分' : '下分', async () => {
        await api.adjustGameScore({ roomWxid, playerWxid: player.player_wxid, playerName: player.player_name, delta })
        return adjustStatus(displayName(player), delta)
      }),

    onDeletePlayer: async (player) => {
      if (gameKey === '' || !dialogs.confirm(deletePlayerConfirm(displayName(player)))) return
      await change('删除玩家', async () => {
        await api.deleteGamePlayer({ roomWxid, playerWxid: player.player_wxid })
        return null
      })
    },

    onSetRole: async (role, player, on) => {
      if (gameKey === '') return
      if (role === 'betBan' && on && !dialogs.confirm(betBanConfirm(displayName(player)))) return
      await change(kRoleNames[role], async () => {
        await kRoleCalls[role](api, roomWxid, player.player_wxid, on)
        return roleStatus(role, displayName(player), on)
      })
    },

    onBindAgent: async (player) => {
      if (gameKey === '') return
      const { message, preset } = bindAgentPrompt(player)
      const answer = dialogs.prompt(message, preset)
      if (answer === null) return
      const binding = agentBindingOf(answer, frame.getState().players)
      await change('绑定', async () => {
        await api.bindPlayerAgent({
          roomWxid,
          playerWxid: player.player_wxid,
          agentId: binding.agentId,
          agentName: binding.agentName,
        })
        return binding.status
      })
    },

    onResetPlayerStats: (player) =>
      change('清零', async () => {
        await api.resetGamePlayerStats({ roomWxid, playerWxid: player.player_wxid })
        return resetStatus(displayName(player))
      }),

    onLoadPlayerBetRecords: (playerWxid, limit) => api.listPlayerBetRecords({ roomWxid, playerWxid, limit }),

    onClearScoreRecords: async (window) => {
      if (gameKey === '') return 0
      let removed = 0
      await change('清空上下分记录', async () => {
        removed = await api.clearGameScoreRecords({ roomWxid, sinceTs: window.since, untilTs: window.until })
        return `已清空上下分记录 ${removed} 条`
      })
      return removed
    },

    onLoadScoreRecords: async (target, operator, limit, window) => {
      if (gameKey === '') return []
      return api.listGameScoreRecords({
        roomWxid,
        targetWxid: target,
        operatorWxid: operator,
        sinceTs: window.since,
        untilTs: window.until,
        limit,
      })
    },

    onLoadSuperAdminSummary: async (window) => {
      if (gameKey === '') return kNoTotals
      return api.superAdminScoreSummary({ roomWxid, sinceTs: window.since, untilTs: window.until })
    },

    onLoadLifetimeStats: () => api.playerLifetimeStats({ roomWxid }),

    onLoadScoreArchive: (target, limit) =>
      api.listScoreArchive({ roomWxid, targetWxid: target, operatorWxid: null, sinceTs: null, untilTs: null, limit }),

    onLoadWinArchive: (player, limit) => api.listWinArchive({ roomWxid, playerWxid: player, limit }),

    onLoadAgentMembers: (agentWxid, window) =>
      api.agentMemberStats({ roomWxid, agentWxid, sinceTs: window.since, untilTs: window.until }),

    onLoadAgentTree: (agentWxid, window) =>
      api.agentTreeMemberStats({ roomWxid, agentWxid, sinceTs: window.since, untilTs: window.until }),
  }
}
