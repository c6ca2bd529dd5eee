import { describe, expect, it } from 'vitest'
import { filterArchive, lifetimeRow, winRow } from './history'
import type { PlayerLifetimeStat, WinArchiveEntry } from './records'
import { scoreRecord } from './testFixtures'

const win = (over: Partial<WinArchiveEntry>): WinArchiveEntry => ({
  id: 1,
  room_wxid: 'g1',
  round_no: 3001,
  display_issue: 0,
  player_wxid: 'p1',
  player_name: '',
  direction: '',
  bet_amount: 100,
  won: true,
  delta: 95,
  rake: 0,
  balance_after: 0,
  draw_code: '',
  win_dir: '',
  kind: 'settle',
  create_time: 0,
  ...over,
})

describe('history dialog', () => {
  it.each([
    [{}, { issue: '3001', name: 'p1', direction: '-', draw: '-', outcome: '赢', rake: '—', delta: '+95.00' }],
    [{ display_issue: 7, draw_code: '1,2,3', win_dir: '单', won: false, delta: -100, rake: 2 }, { issue: '7', draw: '1,2,3(单)', outcome: '输', rake: '2.00', deltaTone: 'tone-dan' }],
    [{ kind: 'resettle', won: true }, { outcome: '改单' }],
    [{ kind: 'resettle', won: false }, { outcome: '改单' }],
  ])('win line %j', (over, want) => {
    expect(winRow(win(over), String)).toMatchObject(want)
  })

  it('lifetime line', () => {
    const s: PlayerLifetimeStat = {
      player_wxid: 'p1',
      player_name: '',
      score: 0,
      lifetime_win: 0,
      lifetime_bet: 10,
      lifetime_rounds: 2,
      archive_up: 5,
      archive_down: 8,
      archive_net: -3,
      archive_count: 2,
      win_rows: 0,
      win_sum: 0,
      last_adjust_time: 0,
    }
    expect(lifetimeRow(s, String)).toMatchObject({ name: 'p1', win: '+0.00', net: '-3.00', winRows: '—', lastAdjust: '—' })
    expect(lifetimeRow({ ...s, win_rows: 4, win_sum: 12, last_adjust_time: 9 }, (t) => `T${t}`)).toMatchObject({
      winRows: '4 期',
      winRowsHover: '档案里 4 期，合计 12.00',
      lastAdjust: 'T9',
    })
  })

  it('filters the archive by target name, target id or operator name', () => {
    const list = [
      scoreRecord({ id: 1, target_name: 'Alice' }),
      scoreRecord({ id: 2, target_wxid: 'wx_bob' }),
      scoreRecord({ id: 3, operator_name: '管理ALX' }),
      scoreRecord({ id: 4, operator_wxid: 'al_op' }),
    ]
    expect(filterArchive(list, ' al ').map((r) => r.id)).toEqual([1, 3])
    expect(filterArchive(list, 'BOB').map((r) => r.id)).toEqual([2])
    expect(filterArchive(list, '').length).toBe(4)
  })
})
