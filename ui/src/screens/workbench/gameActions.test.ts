import { describe, expect, it } from 'vitest'
import { defaultGameConfig } from '../../app/gameConfigTable'
import { Frame } from '../../app/frame'
import { fakeApi, type Answers } from '../testApi'
import { gameActions, type GameActions } from './gameActions'

const kLoads = ['getGameConfig', 'listGamePlayers', 'listGameBets', 'listGameRounds']

function setUp(answers: Answers, key = 'g1', confirmed = true) {
  const fake = fakeApi(answers)
  const frame = new Frame(fake.api)
  const asked: string[] = []
  const actions = gameActions(frame, key, {
    confirm: (m) => {
      asked.push(m)
      return confirmed
    },
    alert: () => {},
  })
  return { fake, frame, actions, asked }
}

// The actions that take no arguments.
type Plain = Exclude<keyof GameActions, 'onSave'>
type Case = [Plain, Answers, boolean, string, string[]]

describe('workbench actions', () => {
  it.each<Case>([
    ['onClearBets', { clearCurrentGameBets: () => 150 }, true, '本期下注已清空，已返还 150.00', ['clearCurrentGameBets', ...kLoads]],
    ['onRefreshMembers', { refreshGameMembers: () => 0 }, true, '群成员接口返回 0 人', ['refreshGameMembers', ...kLoads]],
    ['onRefreshMembers', { refreshGameMembers: () => 12 }, true, '已刷新群成员 12 人', ['refreshGameMembers', ...kLoads]],
    [
      'onCloseBill',
      { closeBill: () => ({ image_path: '/b.png', excel_path: '/b.xlsx', round_count: 3 }) },
      true,
      '已结账：3 场，Excel 已导出：/b.xlsx',
      ['closeBill', ...kLoads],
    ],
    ['onCloseBill', {}, true, '结账失败：Command closeBill not found', ['closeBill']],
    ['onTestImage', {}, true, '发图失败：Command testSendTrendImage not found', ['testSendTrendImage']],
    // A failure the page has no text for says so, and shows what is stored.
    ['onOpenBill', {}, true, '开新账单失败：Command openBill not found', ['openBill', ...kLoads]],
    // Declined: nothing is sent and the status stays.
    ['onClearAllStats', {}, false, '请选择一个群开始游戏', []],
    ['onDeleteAll', {}, false, '请选择一个群开始游戏', []],
  ])('%s', async (action, answers, confirmed, status, sent) => {
    const { fake, frame, actions } = setUp(answers, 'g1', confirmed)
    await actions[action]()
    expect(frame.getState().gameStatus).toBe(status)
    expect(fake.names()).toEqual(sent)
  })

  it.each<[Plain, string]>([
    ['onRefreshMembers', '请先选择一个群'],
    ['onTestImage', '请先选择群'],
    ['onClearBets', '请选择一个群开始游戏'],
  ])('%s without a room', async (action, status) => {
    const { fake, frame, actions, asked } = setUp({}, '')
    await actions[action]()
    expect(frame.getState().gameStatus).toBe(status)
    expect([fake.names(), asked]).toEqual([[], []])
  })

  it('shows the stored config after a save and reads the draws again', async () => {
    const stored = { ...defaultGameConfig('g1'), enabled: true, odds: 1.95 }
    const draw = { issue: 9, code: '1,2,3', first_num: 1, sum_num: 6, direction: '单', draw_time: '', create_time: 0 }
    const { fake, frame, actions } = setUp({
      saveGameConfig: () => stored,
      getGameConfig: () => stored,
      listDraws: () => [draw],
    })
    await actions.onSave({ ...stored, odds: 1.949 })
    expect(fake.calls[0]).toEqual({ name: 'saveGameConfig', args: { config: { ...stored, odds: 1.949 } } })
    expect(frame.getState()).toMatchObject({ gameConfig: stored, gameStatus: '配置已保存', draws: [draw] })
  })

  // A hung call that answers after a newer one never replaces its answer,
  // whichever way each of them ends.
  it.each([
    ['a late failure', () => Promise.reject('Marlo 请求超时'), '已发送走势图'],
    ['a late success', () => Promise.resolve('旧的回答'), '已发送走势图'],
  ])('the status line keeps the newest answer over %s', async (_, lateAnswer, shown) => {
    let answerFirst: () => void = () => {}
    let calls = 0
    const { frame, actions } = setUp({
      testSendTrendImage: () => {
        calls += 1
        if (calls > 1) return '已发送走势图'
        return new Promise((resolve, reject) => {
          answerFirst = () => lateAnswer().then(resolve, reject)
        })
      },
    })
    const first = actions.onTestImage()
    await actions.onTestImage()
    expect(frame.getState().gameStatus).toBe('已发送走势图')
    answerFirst()
    await first
    expect(frame.getState().gameStatus).toBe(shown)
  })
})
