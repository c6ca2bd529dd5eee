import type { GameBet, GameConfig, GamePlayer, LotteryState, MonitorRoom, PlayKind } from './records'
import { baseRoomId } from './roomKey'
import { kBetUnit } from './roundRules'

const kLotteryFallbackName = '彩票'

// Play kinds by room id, as the workbench last read them.
export type PlayKinds = Readonly<Record<string, PlayKind>>

export function shownRoomId(selectedRoom: string, config: GameConfig, rooms: readonly MonitorRoom[]): string {
  return selectedRoom || baseRoomId(config.room_wxid) || (rooms[0]?.room_wxid ?? '')
}

// The issue open for betting: the room's own once it has one, else the draw
// the lottery expects next; 0 when neither is known.
export function currentIssue(config: GameConfig, lottery: LotteryState): number {
  return config.current_issue !== 0 ? config.current_issue : lottery.draw_issue
}

export function issueText(issue: number): string {
  return issue === 0 ? '-' : String(issue)
}

// Shills play like everyone else but never count in the figures.
export function countedBets(bets: readonly GameBet[], players: readonly GamePlayer[]): GameBet[] {
  const shills = new Set(players.filter((p) => p.is_shill).map((p) => p.player_wxid))
  return bets.filter((b) => !shills.has(b.player_wxid))
}

export function playKindOf(kinds: PlayKinds, roomId: string): PlayKind {
  return kinds[roomId] ?? '单双'
}

// The rooms whose play kind the workbench asks for: the main and the linked
// room, leaving out an empty id.
export function playKindRoomIds(mainRoomId: string, linkedRoomId: string): string[] {
  return [mainRoomId, linkedRoomId].filter((id) => id !== '')
}

// "澳门幸运5 · 第 3001 期" above the lottery panel.
export function lotteryHeading(lottery: LotteryState, issue: number): string {
  return `${lottery.lot_name || kLotteryFallbackName} · 第 ${issueText(issue)} 期`
}

// The bets a room of each kind takes, as its rules hint names them.
const kBetForms: Readonly<Record<PlayKind, string>> = {
  单双: '仅支持「单100」「100单」（双同理）',
  大小: '仅支持「大100」「100大」（小同理）',
  混合: '支持「单100」「100单」（双、大、小同理）',
}

export function rulesHint(kind: PlayKind, lockSeconds: number): string {
  return `${kBetForms[kind]}，金额须为 ${kBetUnit} 的整数倍；发「查」看本期明细。开奖前 ${lockSeconds}s 封盘。`
}

export function playSettingsNote(lottery: LotteryState): string {
  return `当前玩法：${lottery.lot_name || kLotteryFallbackName}（自动开奖） · 玩法在进入游戏时选择`
}
