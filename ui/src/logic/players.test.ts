import { describe, expect, it } from 'vitest'
import { filterPlayers, homeMarkHover, homeMarks, playerFigures, playerMenuItems, roleTags } from './players'
import { bet, player } from './testFixtures'

describe('players grid', () => {
  const players = [player('w1', { player_name: 'abc' }), player('W2xyz', { player_name: '李四' })]

  it.each([
    ['   ', ['w1', 'W2xyz']],
    ['ABC', ['w1']],
    [' 2X ', ['W2xyz']],
    ['nobody', []],
  ])('search %j', (search, ids) => {
    expect(filterPlayers(players, search).map((p) => p.player_wxid)).toEqual(ids)
  })

  it('lists role tags in their fixed order', () => {
    const p = player('x', {
      is_shill: true,
      is_admin: true,
      is_chief_admin: true,
      bet_banned: true,
      is_draw_admin: true,
      is_super_admin: true,
    })
    expect(roleTags(p).map((t) => t.text)).toEqual(['总', '超', '管', '奖', '禁投', '水'])
    expect(roleTags(player('y'))).toEqual([])
  })

  it('marks zeros faint and a positive result with a plus', () => {
    const f = playerFigures(player('x', { score: -5, total_up: 10, total_win: 3 }))
    expect(f.score).toEqual({ text: '-5.00', tone: 'tone-dan' })
    expect(f.totalUp).toEqual({ text: '10.00', tone: 'tone-ok' })
    expect(f.totalDown).toEqual({ text: '0.00', tone: 'is-zero' })
    expect(f.totalWin).toEqual({ text: '+3.00', tone: 'tone-ok' })
    expect(playerFigures(player('z')).totalWin).toEqual({ text: '0.00', tone: 'is-zero' })
  })

  it('offers the operator log only to managers and flips each role label', () => {
    const plain = playerMenuItems(player('x'))
    expect(plain.map((i) => i.label)).toEqual([
      '设为总管',
      '设为超级管理员',
      '设为管理员',
      '绑定上级',
      '限制下注',
      '设为水军',
      '下注记录',
      '清零该玩家',
      '删除玩家',
    ])
    const admin = playerMenuItems(player('y', { is_admin: true, bet_banned: true, agent_id: 'boss', agent_name: '' }))
    expect(admin.find((i) => i.action === 'admin')).toMatchObject({ label: '取消管理员', active: true })
    expect(admin.find((i) => i.action === 'agent')).toMatchObject({ label: '上级：boss（改/解绑）', active: true })
    expect(admin.find((i) => i.action === 'betBan')).toMatchObject({ label: '解除下注限制', dividerBefore: true })
    expect(admin.some((i) => i.action === 'operatorLog')).toBe(true)
  })
})

describe('homeMarks', () => {
  const players = [
    player('both', { home_room: 'main, linked' }),
    player('home', { home_room: 'main' }),
    player('visitor', { home_room: 'linked' }),
    player('other', { home_room: 'elsewhere' }),
  ]
  const bets = [bet('home', '单', 1, { source_room: 'linked' }), bet('visitor', '单', 1, { source_room: 'linked' }), bet('new', '双', 1)]

  it('joins home rooms and bet rooms; an unmarked room adds nothing', () => {
    const marks = homeMarks(players, bets, 'main', 'linked')
    expect(Object.fromEntries(marks)).toEqual({ both: '主关', home: '主关', visitor: '关', new: '主' })
  })

  it('gives no marks without a linked room', () => {
    expect(homeMarks(players, bets, 'main', '').size).toBe(0)
  })

  it.each([
    ['主', '归属群：甲'],
    ['关', '归属群：乙'],
    ['主关', '归属群：两个群都在（甲 + 乙）'],
  ] as const)('hover of %s', (mark, want) => {
    expect(homeMarkHover(mark, '甲', '乙')).toBe(want)
  })
})
