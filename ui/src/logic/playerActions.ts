import type { GamePlayer } from './records'

// The amount of the score dialog: an empty box moves nothing, a box that
// holds no finite number gives null and the dialog stays open.
export function parseAdjustAmount(text: string): number | null {
  const t = text.trim()
  if (t === '') return 0
  const n = Number(t)
  return Number.isFinite(n) ? n : null
}

// "张三 下分 50".
export function adjustStatus(name: string, delta: number): string {
  return `${name} ${delta > 0 ? '上分' : '下分'} ${Math.abs(delta)}`
}

export type PlayerRole = 'chief' | 'superAdmin' | 'admin' | 'betBan' | 'shill'

const kRoleWords: Readonly<Record<PlayerRole, readonly [on: string, off: string]>> = {
  chief: ['已设为总管', '已取消总管'],
  superAdmin: ['已设为超级管理员', '已取消超级管理员'],
  admin: ['已设为管理员', '已取消管理员'],
  betBan: ['已限制下注', '已解除下注限制'],
  shill: ['已设为水军（流水不计入后台账单）', '已取消水军'],
}

export function roleStatus(role: PlayerRole, name: string, on: boolean): string {
  const [set, unset] = kRoleWords[role]
  return `${name} ${on ? set : unset}`
}

export function resetStatus(name: string): string {
  return `${name} 已清零`
}

export function deletePlayerConfirm(name: string): string {
  return `确认删除玩家 ${name}？`
}

// Asked only when a ban is set; lifting one asks nothing.
export function betBanConfirm(name: string): string {
  return `限制「${name}」下注？\n\n限制后他发的注一律不接单，但上下分、查账、结算都照常。`
}

export function resetPlayerConfirm(name: string): string {
  return `确认将 ${name} 的余额、上下分、流水、输赢、局数和上下分记录全部清零？`
}

// The prompt for binding a superior, with the current one as its preset answer.
export function bindAgentPrompt(p: GamePlayer): { message: string; preset: string } {
  const head = p.agent_id !== '' ? `当前上级：${p.agent_name || p.agent_id}\n\n` : ''
  return { message: `${head}输入上级(管理)的 UID，留空 = 解绑：`, preset: p.agent_id }
}

export interface AgentBinding {
  agentId: string
  agentName: string
  status: string // the status line once the binding is stored
}

// What an answer to the binding prompt binds: an empty answer unbinds; an
// id that is no player of the room binds with no name.
export function agentBindingOf(answer: string, players: readonly GamePlayer[]): AgentBinding {
  const agentId = answer.trim()
  if (agentId === '') return { agentId, agentName: '', status: '已解绑上级' }
  const agent = players.find((p) => p.player_wxid === agentId)
  const agentName = agent === undefined ? '' : agent.player_name || agentId
  return { agentId, agentName, status: `已绑定上级：${agentName || agentId}` }
}
