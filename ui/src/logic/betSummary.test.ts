import { describe, expect, it } from 'vitest'
import { hedgeRakeOf, hedgeText, liveBetSummary, openBetsSubtitle, type SummaryInput } from './betSummary'
import type { PlayKind } from './records'
import { bet, config, room } from './testFixtures'

const values = (cells: { label: string; value: string }[]) => Object.fromEntries(cells.map((c) => [c.label, c.value]))

function input(over: Partial<SummaryInput> & { kinds?: Record<string, PlayKind> } = {}): SummaryInput {
  return {
    config: config(),
    counted: [],
    mainRoomId: 'g1',
    playKinds: over.kinds ?? {},
    specialRate: 0.085,
    rooms: [room({ room_wxid: 'g1', room_name: '主群A' }), room({ id: 2, room_wxid: 'g2', room_name: '' })],
    ...over,
  }
}

describe('hedge figures', () => {
  it.each([
    [500, 300, 0.05, '单 200.00', 15],
    [300, 500, 0.05, '双 200.00', 15],
    [300, 300, 0.05, '—', 15],
    [300, 0, 0.05, '单 300.00', 0],
    [300, 300, -1, '—', 0],
  ])('a=%d b=%d rate=%d', (a, b, rate, text, rake) => {
    expect(hedgeText(a, b)).toBe(text)
    expect(hedgeRakeOf(a, b, rate)).toBeCloseTo(rake, 9)
  })

  it('uses the given words', () => {
    expect(hedgeText(100, 250, '小', '大')).toBe('大 150.00')
  })
})

describe('liveBetSummary', () => {
  it('single layout pools both kinds and leaves the special row out without sum mode', () => {
    const counted = [bet('p1', '单', 400), bet('p2', '小', 100), bet('p3', '大', 300)]
    const s = liveBetSummary(input({ counted }))
    expect(s.layout).toBe('single')
    const [panel] = s.panels
    expect(values(panel.cells)).toEqual({
      单: '500.00',
      双: '300.00',
      合计: '800.00',
      对冲金额: '单 200.00',
      对冲水钱: '15.00',
      笔数: '3',
    })
    expect(panel.cells[3].tone).toBe('tone-dan')
    expect(panel.specialCells).toEqual([])
  })

  it('single layout of a big/small room with the special-number row', () => {
    const counted = [bet('p1', '小', 100), bet('p2', '大', 500)]
    const s = liveBetSummary(input({ counted, kinds: { g1: '大小' }, config: config({ sum_mode: true }) }))
    const [panel] = s.panels
    expect(panel.cells[3]).toMatchObject({ label: '对冲金额', value: '大 400.00', tone: 'tone-shuang' })
    // 100 × 0.085 = 8.5 rounds up; 500 × 0.085 = 42.5 rounds up.
    expect(panel.specialCells).toEqual([
      { label: '特码13投注', value: '9', tone: '', hover: '单/小额 100 × 0.085' },
      { label: '特码14投注', value: '43', tone: '', hover: '双/大额 500 × 0.085' },
      { label: '特码比例', value: '0.085', tone: '' },
    ])
  })

  it('linked pair splits by source room; a bet without one counts for the main room', () => {
    const counted = [
      bet('p1', '单', 300),
      bet('p2', '双', 300, { source_room: 'g1' }),
      bet('p3', '大', 200.4, { source_room: 'g2' }),
      bet('p4', '单', 999, { source_room: 'g2' }),
      bet('p5', '单', 50, { source_room: 'elsewhere' }),
    ]
    const s = liveBetSummary(input({ counted, kinds: { g2: '大小' }, config: config({ linked_room: 'g2', sum_mode: true }) }))
    expect(s.layout).toBe('linked')
    const [main, linked] = s.panels
    expect(main.title).toEqual({ role: '主群', roomId: 'g1', roomName: '主群A' })
    expect(main.kind).toBe('单双')
    expect(values(main.cells)).toEqual({ 单: '300', 双: '300', 合计: '600', 对冲金额: '—', 对冲水钱: '15.00', 笔数: '2' })
    expect(linked.title).toEqual({ role: '关联群', roomId: 'g2', roomName: 'g2' })
    // The 单 bet is off this panel's sides but still counts as one of its bets.
    expect(values(linked.cells)).toEqual({ 小: '0', 大: '200', 合计: '200', 对冲金额: '大 200', 对冲水钱: '0.00', 笔数: '2' })
    expect(linked.cells[3].tone).toBe('tone-shuang')
    expect(linked.specialCells.map((c) => c.hover)).toEqual(['小额 0 × 0.085', '大额 200 × 0.085', undefined])
  })

  it('mixed room shows an odd/even and a big/small panel without special cells', () => {
    const counted = [bet('p1', '单', 100), bet('p2', '双', 40), bet('p3', '大', 70)]
    const s = liveBetSummary(input({ counted, kinds: { g1: '混合' }, config: config({ sum_mode: true }) }))
    expect(s.layout).toBe('mixed')
    expect(s.panels.map((p) => [p.kind, p.title, values(p.cells)['笔数'], p.specialCells.length])).toEqual([
      ['单双', null, '2', 0],
      ['大小', null, '1', 0],
    ])
    expect(values(s.panels[0].cells)['对冲金额']).toBe('单 60')
  })
})

describe('openBetsSubtitle', () => {
  it('uses the main room words over pooled sides', () => {
    const counted = [bet('p1', '单', 100), bet('p2', '大', 50.5)]
    expect(openBetsSubtitle(counted, '大小')).toBe('小 100.00 · 大 50.50 · 合计 150.50')
  })

  it('gives a mixed room each of its four directions on its own', () => {
    const counted = [bet('p1', '大', 100), bet('p2', '小', 100), bet('p3', '单', 100), bet('p4', '双', 100), bet('p5', '大', 50)]
    expect(openBetsSubtitle(counted, '混合')).toBe('单 100.00 · 双 100.00 · 小 100.00 · 大 150.00 · 合计 450.00')
  })
})
