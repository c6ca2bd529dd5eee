import { afterEach, describe, expect, it, vi } from 'vitest'
import { Frame, initialFrameState } from '../app/frame'
import { config, room } from '../logic/testFixtures'
import { billActions, type BillActions } from './billActions'
import { fakeApi, type Answers } from './testApi'

const kBill = { sessions: [], rounds: [], players: [] }
const kLoads = ['getGameConfig', 'listGamePlayers', 'listGameBets', 'listGameRounds']

function setUp(answers: Answers = {}, { key = 'g1', confirmed = true, billStart = 0 } = {}) {
  const fake = fakeApi({
    getGameConfig: () => config({ bill_start_time: billStart }),
    listGamePlayers: () => [],
    listGameBets: () => [],
    listGameRounds: () => [],
    getBillPreview: () => kBill,
    ...answers,
  })
  const frame = new Frame(fake.api, {
    ...initialFrameState(new Date(2025, 2, 9, 15, 30)),
    page: 'bill',
    rooms: [room()],
    gameConfig: config({ bill_start_time: billStart }),
  })
  const actions = billActions(frame, key, { confirm: () => confirmed, alert: () => {} })
  // The window each bill load asked for.
  const windows = () =>
    fake.calls.filter((c) => c.name === 'getBillPreview').map((c) => c.args as { sinceTs: number | null; untilTs: number | null })
  return { fake, frame, actions, windows }
}

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime() / 1000

describe('bill page periods', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  // 2025-03-09 is a Sunday.
  it.each<[string, (a: BillActions) => Promise<void>, number, { sinceTs: number | null; untilTs: number | null }]>([
    ['this week starts on the Monday six days before a Sunday', (a) => a.setBillRange('week'), 0, { sinceTs: at(2025, 3, 3), untilTs: null }],
    ['three days are today and the two before', (a) => a.setBillRange('3days'), 0, { sinceTs: at(2025, 3, 7), untilTs: null }],
    ['the current bill starts at the bill start', (a) => a.setBillRange('bill'), 1700000000, { sinceTs: 1700000000, untilTs: null }],
    ['a bill never started covers all settled rounds', (a) => a.setBillRange('bill'), 0, { sinceTs: null, untilTs: null }],
    ['a custom range starts at today 00:00 and runs to now', (a) => a.setBillRange('range'), 0, { sinceTs: at(2025, 3, 9), untilTs: null }],
    ['a changed start reloads the range', (a) => a.onBillFromChange('2025-03-01T08:05'), 0, { sinceTs: at(2025, 3, 1, 8, 5), untilTs: null }],
    ['an unreadable start is no bound', (a) => a.onBillFromChange('2025-02-30T08:00'), 0, { sinceTs: null, untilTs: null }],
    ['a changed end closes the range', (a) => a.onBillToChange('2025-03-02T23:59'), 0, { sinceTs: at(2025, 3, 9), untilTs: at(2025, 3, 2, 23, 59) }],
  ])('%s', async (_, run, billStart, window) => {
    vi.useFakeTimers({ toFake: ['Date'], now: new Date(2025, 2, 9, 15, 30) })
    const { actions, windows } = setUp({}, { billStart })
    await run(actions)
    expect(windows()).toEqual([{ roomWxid: 'g1', ...window }])
  })

  it('keeps the period in App and does nothing without a room', async () => {
    const kept = setUp()
    await kept.actions.setBillRange('week')
    expect(kept.frame.getState().billKind).toBe('week')
    const none = setUp({}, { key: '' })
    await none.actions.setBillRange('week')
    await none.actions.onCloseBill()
    expect([none.fake.names(), none.frame.getState().billKind]).toEqual([[], 'bill'])
  })
})

describe('bill page actions', () => {
  it.each<[string, keyof BillActions, Answers, boolean, string, string[]]>([
    ['opens a new bill', 'onOpenBill', { openBill: () => null }, true, '已开新账单', ['openBill', ...kLoads, 'getGameConfig', 'getBillPreview']],
    ['declining sends nothing', 'onOpenBill', {}, false, '请选择一个群开始游戏', []],
    [
      'closes the bill',
      'onCloseBill',
      { closeBill: () => ({ image_path: '/d/round-images/bill_1.png', excel_path: '/d/bills/账单_群a_第5-8期_1.xlsx', round_count: 4 }) },
      true,
      '已结账：4 场，Excel 已导出：/d/bills/账单_群a_第5-8期_1.xlsx，账单图：/d/round-images/bill_1.png',
      ['closeBill', ...kLoads, 'getGameConfig', 'getBillPreview'],
    ],
    ['a refused close says why', 'onCloseBill', {}, true, '结账失败：Command closeBill not found', ['closeBill']],
  ])('%s', async (_, action, answers, confirmed, status, sent) => {
    const { fake, frame, actions } = setUp(answers, { confirmed })
    await (actions[action] as () => Promise<void>)()
    expect(frame.getState().gameStatus).toBe(status)
    expect(fake.names()).toEqual(sent)
  })

  it('sends the close without the group', async () => {
    const { fake, actions } = setUp({ closeBill: () => ({ image_path: '', excel_path: '', round_count: 0 }) })
    await actions.onCloseBill()
    expect(fake.calls[0].args).toEqual({ roomWxid: 'g1', sendToGroup: false })
  })
})
