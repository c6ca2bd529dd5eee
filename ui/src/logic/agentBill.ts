import { fixed2, sumOf } from './amounts'
import type { AgentMemberStat, AgentTreeMemberStat, GamePlayer } from './records'
import { kWholeTolerance } from './roundRules'

// Members below this turnover did not play in the window and stay off the sheet.
const kNoTurnover = kWholeTolerance

export interface SheetTotals {
  score: number
  up: number
  down: number
  bet: number
  win: number
  count: number
}

export interface Branch {
  id: string
  name: string
  head: AgentTreeMemberStat | null // the direct member himself, when the tree holds his line
  rows: AgentTreeMemberStat[] // everyone else of the branch, in tree order
  lines: AgentTreeMemberStat[] // all of the branch's lines in tree order, the head where it stands
  totals: SheetTotals
}

function totalsOf(lines: readonly AgentTreeMemberStat[]): SheetTotals {
  return {
    score: sumOf(lines, (l) => l.score),
    up: sumOf(lines, (l) => l.total_up),
    down: sumOf(lines, (l) => l.total_down),
    bet: sumOf(lines, (l) => l.total_bet),
    win: sumOf(lines, (l) => l.total_win),
    count: lines.length,
  }
}

// The downline grouped by branch, in the order the branches first appear.
export function branchesOf(tree: readonly AgentTreeMemberStat[]): Branch[] {
  const groups = new Map<string, AgentTreeMemberStat[]>()
  for (const line of tree) {
    const group = groups.get(line.branch_wxid)
    if (group === undefined) groups.set(line.branch_wxid, [line])
    else group.push(line)
  }
  return [...groups].map(([id, lines]) => {
    const head = lines.find((l) => l.depth === 0 && l.player_wxid === id) ?? null
    return {
      id,
      name: lines[0].branch_name || id,
      head,
      rows: lines.filter((l) => l !== head),
      lines,
      totals: totalsOf(lines),
    }
  })
}

// Branches as the sheet shows them: the biggest win first, ties in tree order.
export function branchesByWin(branches: readonly Branch[]): Branch[] {
  return [...branches].sort((x, y) => y.totals.win - x.totals.win)
}

export function grandTotals(branches: readonly Branch[]): SheetTotals {
  const t = branches.map((b) => b.totals)
  return {
    score: sumOf(t, (x) => x.score),
    up: sumOf(t, (x) => x.up),
    down: sumOf(t, (x) => x.down),
    bet: sumOf(t, (x) => x.bet),
    win: sumOf(t, (x) => x.win),
    count: sumOf(t, (x) => x.count),
  }
}

export function activeMembers(shown: readonly AgentMemberStat[]): AgentMemberStat[] {
  return shown.filter((m) => m.total_bet > kNoTurnover)
}

export interface OwnSheetLine {
  no: string
  name: string
  self: boolean // the agent's own line, tagged "本人"
  score: number
  up: number
  down: number
  net: number
  bet: number
  win: number
}

export interface OwnSheet {
  lines: OwnSheetLine[]
  total: Omit<OwnSheetLine, 'no' | 'name' | 'self'>
}

function agentName(agent: GamePlayer): string {
  return agent.player_name || agent.player_wxid
}

// The sheet of an agent without a branch tree: his own line, then every
// member who played, with the agent's own moves to each of them.
export function ownSheet(agent: GamePlayer, active: readonly AgentMemberStat[]): OwnSheet {
  const lines: OwnSheetLine[] = [
    {
      no: '1',
      name: agentName(agent),
      self: true,
      score: agent.score,
      up: agent.total_up,
      down: agent.total_down,
      net: agent.total_up - agent.total_down,
      bet: agent.total_bet,
      win: agent.total_win,
    },
    ...active.map((m, i) => ({
      no: String(i + 2),
      name: m.player_name || m.player_wxid,
      self: false,
      score: m.score,
      up: m.up_by_agent,
      down: m.down_by_agent,
      net: m.up_by_agent - m.down_by_agent,
      bet: m.total_bet,
      win: m.total_win,
    })),
  ]
  const up = sumOf(lines, (l) => l.up)
  const down = sumOf(lines, (l) => l.down)
  return {
    lines,
    total: {
      score: sumOf(lines, (l) => l.score),
      up,
      down,
      net: up - down,
      bet: sumOf(lines, (l) => l.bet),
      win: sumOf(lines, (l) => l.win),
    },
  }
}

// The sheet's top line, before the copy tip.
export function agentBillTopLine(branches: readonly Branch[], active: readonly AgentMemberStat[]): string {
  if (branches.length > 0) {
    return `旗下 ${branches.length} 个管理 · 共 ${grandTotals(branches).count} 人（当天有流水）`
  }
  return `共 ${active.length + 1} 人（含本人，当天有流水）`
}

export interface AgentCopy {
  text: string
  tip: string // the copy tip once the clipboard took the text
}

const row = (fields: readonly string[]) => fields.join('\t')

function amounts(...values: number[]): string[] {
  return values.map(fixed2)
}

// The sheet as tab-separated lines for a spreadsheet: grouped by branch when
// the agent has a tree (branches in tree order, not by win), else his own sheet.
export function agentCopy(agent: GamePlayer, shown: readonly AgentMemberStat[], tree: readonly AgentTreeMemberStat[]): AgentCopy {
  if (tree.length > 0) {
    const branches = branchesOf(tree)
    const lines = [row(['管理', '昵称', '余额', '上分', '下分', '流水', '输赢'])]
    for (const b of branches) {
      for (const l of b.lines) {
        lines.push(row([b.name, l.player_name || l.player_wxid, ...amounts(l.score, l.total_up, l.total_down, l.total_bet, l.total_win)]))
      }
      const t = b.totals
      lines.push(row([`${b.name} 小计`, '', ...amounts(t.score, t.up, t.down, t.bet, t.win)]))
    }
    const g = grandTotals(branches)
    lines.push(row(['总计', '', ...amounts(g.score, g.up, g.down, g.bet, g.win)]))
    return { text: lines.join('\n'), tip: '已复制（按管理分组），可粘贴到 Excel' }
  }
  const sheet = ownSheet(agent, activeMembers(shown))
  const lines = [row(['序号', '昵称', '余额', '上分', '下分', '净上分', '流水', '输赢'])]
  for (const l of sheet.lines) {
    const name = l.self ? `${l.name}（本人）` : l.name
    lines.push(row([l.no, name, ...amounts(l.score, l.up, l.down, l.net, l.bet, l.win)]))
  }
  const t = sheet.total
  lines.push(row(['合计', '—', ...amounts(t.score, t.up, t.down, t.net, t.bet, t.win)]))
  return { text: lines.join('\n'), tip: '已复制，可直接粘贴到 Excel' }
}

export function copyFailedTip(message: string): string {
  return `复制失败：${message}`
}
