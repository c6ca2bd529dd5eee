import { useMemo, useState } from 'react'
import { useFrame } from '../../app/useFrame'
import { toDateTimeLocal, todayStart, type TimeWindow } from '../../logic/period'
import type { GamePlayer } from '../../logic/records'
import { scoreFilterLabel, scoreWindow, type ScoreDateKind, type ScoreLogMode } from '../../logic/scoreRecords'
import { scoreActions, type ScoreActions } from './scoreActions'

// The player the score log dialog shows, as his row was when it opened.
export interface ScoreLogTarget {
  player: GamePlayer
  mode: ScoreLogMode
}

// What the players grid and the score records panel share: the date filter
// of the score records (which the score log and the agent dialog use too),
// the score log dialog, which either side opens or refreshes, the reloads
// one side asks of the other, and the actions on the room.
export interface ScoreDesk {
  // The room everything works on (App's gameKey); empty for none.
  roomWxid: string
  actions: ScoreActions
  dateKind: ScoreDateKind
  from: string
  to: string
  setDateKind: (kind: ScoreDateKind) => void
  setFrom: (text: string) => void
  setTo: (text: string) => void
  dateWindow: TimeWindow
  filterLabel: string

  // Bumped to ask the score records panel to load again.
  panelSeq: number
  reloadPanel: () => void

  log: ScoreLogTarget | null
  // Bumped to ask the open score log to load again, or to show nothing.
  logSeq: number
  logEmptySeq: number
  openLog: (player: GamePlayer, mode: ScoreLogMode) => void
  reloadLog: () => void
  emptyLog: () => void
  closeLog: () => void
}

// One desk per workbench: its state lives as long as the workbench does.
export function useScoreDesk(): ScoreDesk {
  const { frame, gameKey } = useFrame()
  const [dateKind, setDateKind] = useState<ScoreDateKind>('all')
  const [from, setFrom] = useState(() => toDateTimeLocal(todayStart(new Date())))
  const [to, setTo] = useState('')
  const [panelSeq, setPanelSeq] = useState(0)
  const [log, setLog] = useState<ScoreLogTarget | null>(null)
  const [logSeq, setLogSeq] = useState(0)
  const [logEmptySeq, setLogEmptySeq] = useState(0)
  const actions = useMemo(() => scoreActions(frame, gameKey), [frame, gameKey])
  const dateWindow = useMemo(() => scoreWindow(dateKind, from, to), [dateKind, from, to])

  return {
    roomWxid: gameKey,
    actions,
    dateKind,
    from,
    to,
    setDateKind,
    setFrom,
    setTo,
    dateWindow,
    filterLabel: scoreFilterLabel(dateKind, from, to),
    panelSeq,
    reloadPanel: () => setPanelSeq((n) => n + 1),
    log,
    logSeq,
    logEmptySeq,
    openLog: (player, mode) => {
      setLog({ player, mode })
      setLogSeq((n) => n + 1)
    },
    reloadLog: () => setLogSeq((n) => n + 1),
    emptyLog: () => setLogEmptySeq((n) => n + 1),
    closeLog: () => setLog(null),
  }
}
