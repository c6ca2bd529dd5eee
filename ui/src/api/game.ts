import type {
  AgentMemberStat,
  AgentTreeMemberStat,
  GameBet,
  GameConfig,
  GamePlayer,
  GameRound,
  PlayerBetRecord,
  PlayerLifetimeStat,
  ScoreRecord,
  ScoreSummary,
  WinArchiveEntry,
} from '../logic/records'
import { withArgs } from './command'

type Room = { roomWxid: string }
type RoomPlayer = { roomWxid: string; playerWxid: string }
// Time windows are unix seconds; null or absent means open at that end.
type Window = { sinceTs?: number | null; untilTs?: number | null }
type ScoreQuery = Room & Window & { targetWxid?: string | null; operatorWxid?: string | null; limit?: number | null }

export const gameApi = {
  getGameConfig: withArgs<Room, GameConfig>('get_game_config'),
  saveGameConfig: withArgs<{ config: GameConfig }, GameConfig>('save_game_config'),
  getPlayKind: withArgs<Room, string>('get_play_kind'),
  setPlayKind: withArgs<Room & { kind: string }, null>('set_play_kind'),
  listGamePlayers: withArgs<Room, GamePlayer[]>('list_game_players'),
  listGameBets: withArgs<Room, GameBet[]>('list_game_bets'),
  listGameRounds: withArgs<Room & { limit?: number | null }, GameRound[]>('list_game_rounds'),
  listPlayerBetRecords: withArgs<RoomPlayer & { limit?: number | null }, PlayerBetRecord[]>('list_player_bet_records'),
  manualLockBetting: withArgs<Room, null>('manual_lock_betting'),
  editLastDraw: withArgs<Room & { label: string }, null>('edit_last_draw'),
  refreshGameMembers: withArgs<Room, number>('refresh_game_members'),
  testSendTrendImage: withArgs<Room, string>('test_send_trend_image'),
  sendBillImage: withArgs<Room, null>('send_bill_image'),

  adjustGameScore: withArgs<RoomPlayer & { playerName: string; delta: number }, null>('adjust_game_score'),
  bindPlayerAgent: withArgs<RoomPlayer & { agentId: string; agentName: string }, null>('bind_player_agent'),
  setPlayerAdmin: withArgs<RoomPlayer & { isAdmin: boolean }, null>('set_player_admin'),
  setPlayerSuperAdmin: withArgs<RoomPlayer & { isSuperAdmin: boolean }, null>('set_player_super_admin'),
  setPlayerChiefAdmin: withArgs<RoomPlayer & { isChiefAdmin: boolean }, null>('set_player_chief_admin'),
  setPlayerBetBanned: withArgs<RoomPlayer & { banned: boolean }, null>('set_player_bet_banned'),
  setPlayerShill: withArgs<RoomPlayer & { shill: boolean }, null>('set_player_shill'),
  resetGamePlayerStats: withArgs<RoomPlayer, null>('reset_game_player_stats'),
  deleteGamePlayer: withArgs<RoomPlayer, null>('delete_game_player'),
  clearCurrentGameBets: withArgs<Room, number>('clear_current_game_bets'),
  clearAllGameStats: withArgs<Room, null>('clear_all_game_stats'),
  deleteGameRoomData: withArgs<Room, null>('delete_game_room_data'),

  listGameScoreRecords: withArgs<ScoreQuery, ScoreRecord[]>('list_game_score_records'),
  listScoreArchive: withArgs<ScoreQuery, ScoreRecord[]>('list_score_archive'),
  listWinArchive: withArgs<Room & { playerWxid?: string | null; limit?: number | null }, WinArchiveEntry[]>('list_win_archive'),
  playerLifetimeStats: withArgs<Room, PlayerLifetimeStat[]>('player_lifetime_stats'),
  agentMemberStats: withArgs<Room & Window & { agentWxid: string }, AgentMemberStat[]>('agent_member_stats'),
  agentTreeMemberStats: withArgs<Room & Window & { agentWxid: string }, AgentTreeMemberStat[]>('agent_tree_member_stats'),
  superAdminScoreSummary: withArgs<Room & Window, ScoreSummary>('super_admin_score_summary'),
  clearGameScoreRecords: withArgs<Room & Window, number>('clear_game_score_records'),
}
