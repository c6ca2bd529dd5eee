import { describe, expect, it } from 'vitest'
import { Frame, initialFrameState } from '../../app/frame'
import { player } from '../../logic/testFixtures'
import { fakeApi, type Answers } from '../testApi'
import { scoreActions, type ScoreActions } from './scoreActions'

// The game reload that follows every change.
const kReload: Array<[string]> = ['getGameConfig', 'listGamePlayers', 'listGameBets', 'listGameRounds'].map((n) => [n])
const ann = player('u1', { player_name: 'Ann', agent_id: 'a0', agent_name: 'Old' })
const boss = player('a1', { player_name: 'Boss', is_admin: true })

function setUp(answers: Answers, { key = 'g1', confirmed = true, answer = null as string | null } = {}) {
  const fake = fakeApi({ listGamePlayers: () => [ann, boss], ...answers })
  const frame = new Frame(fake.api, { ...initialFrameState(), players: [ann, boss] })
  const asked: string[] = []
  const actions = scoreActions(frame, key, {
    confirm: (m) => {
      asked.push(m)
      return confirmed
    },
    alert: () => {},
    prompt: (m, preset) => {
      asked.push(`${m}|${preset}`)
      return answer
    },
  })
  return { fake, frame, actions, asked }
}

const ok = () => null

interface Case {
  name: string
  run: (a: ScoreActions) => Promise<unknown>
  answers?: Answers
  confirmed?: boolean
  answer?: string | null
  status: string
  sent: Array<[string, unknown?]>
  asked?: number
}

describe('players grid actions', () => {
  it.each<Case>([
    {
      name: 'a negative amount takes points back',
      run: (a) => a.onAdjust(ann, -50),
      answers: { adjustGameScore: ok },
      status: 'Ann 下分 50',
      sent: [['adjustGameScore', { roomWxid: 'g1', playerWxid: 'u1', playerName: 'Ann', delta: -50 }], ...kReload],
    },
    {
      name: 'a refused move says so and shows what is stored',
      run: (a) => a.onAdjust(ann, 100),
      status: '上分失败：Command adjustGameScore not found',
      sent: [['adjustGameScore'], ...kReload],
    },
    {
      name: 'a declined ban sends nothing',
      run: (a) => a.onSetRole('betBan', ann, true),
      confirmed: false,
      status: '请选择一个群开始游戏',
      sent: [],
      asked: 1,
    },
    {
      name: 'lifting a ban asks nothing',
      run: (a) => a.onSetRole('betBan', ann, false),
      answers: { setPlayerBetBanned: ok },
      status: 'Ann 已解除下注限制',
      sent: [['setPlayerBetBanned', { roomWxid: 'g1', playerWxid: 'u1', banned: false }], ...kReload],
      asked: 0,
    },
    {
      name: 'a chief is named',
      run: (a) => a.onSetRole('chief', ann, true),
      answers: { setPlayerChiefAdmin: ok },
      status: 'Ann 已设为总管',
      sent: [['setPlayerChiefAdmin', { roomWxid: 'g1', playerWxid: 'u1', isChiefAdmin: true }], ...kReload],
    },
    {
      name: 'blanks unbind',
      run: (a) => a.onBindAgent(ann),
      answer: '   ',
      answers: { bindPlayerAgent: ok },
      status: '已解绑上级',
      sent: [['bindPlayerAgent', { roomWxid: 'g1', playerWxid: 'u1', agentId: '', agentName: '' }], ...kReload],
    },
    {
      name: 'a known id binds with his name',
      run: (a) => a.onBindAgent(ann),
      answer: ' a1 ',
      answers: { bindPlayerAgent: ok },
      status: '已绑定上级：Boss',
      sent: [['bindPlayerAgent', { roomWxid: 'g1', playerWxid: 'u1', agentId: 'a1', agentName: 'Boss' }], ...kReload],
    },
    {
      name: 'an unknown id binds without a name',
      run: (a) => a.onBindAgent(ann),
      answer: 'zz',
      answers: { bindPlayerAgent: ok },
      status: '已绑定上级：zz',
      sent: [['bindPlayerAgent', { roomWxid: 'g1', playerWxid: 'u1', agentId: 'zz', agentName: '' }], ...kReload],
    },
    {
      name: 'a refused binding',
      run: (a) => a.onBindAgent(ann),
      answer: 'a1',
      status: '绑定失败：Command bindPlayerAgent not found',
      sent: [['bindPlayerAgent'], ...kReload],
    },
    {
      name: 'a cancelled prompt sends nothing',
      run: (a) => a.onBindAgent(ann),
      answer: null,
      status: '请选择一个群开始游戏',
      sent: [],
    },
    {
      name: 'deleting keeps the status line',
      run: (a) => a.onDeletePlayer(ann),
      answers: { deleteGamePlayer: ok },
      status: '请选择一个群开始游戏',
      sent: [['deleteGamePlayer', { roomWxid: 'g1', playerWxid: 'u1' }], ...kReload],
    },
    {
      name: 'clearing reports the count',
      run: async (a) => expect(await a.onClearScoreRecords({ since: 10, until: null })).toBe(3),
      answers: { clearGameScoreRecords: () => 3 },
      status: '已清空上下分记录 3 条',
      sent: [['clearGameScoreRecords', { roomWxid: 'g1', sinceTs: 10, untilTs: null }], ...kReload],
    },
  ])('$name', async (c) => {
    const { fake, frame, actions, asked } = setUp(c.answers ?? {}, { confirmed: c.confirmed ?? true, answer: c.answer ?? null })
    await c.run(actions)
    expect(frame.getState().gameStatus).toBe(c.status)
    expect(fake.names()).toEqual(c.sent.map(([n]) => n))
    c.sent.forEach(([, args], i) => {
      if (args !== undefined) expect(fake.calls[i].args).toEqual(args)
    })
    if (c.asked !== undefined) expect(asked).toHaveLength(c.asked)
  })

  it('prompts with the current superior as the preset answer', async () => {
    const { actions, asked } = setUp({}, { answer: null })
    await actions.onBindAgent(ann)
    expect(asked).toEqual(['当前上级：Old\n\n输入上级(管理)的 UID，留空 = 解绑：|a0'])
  })

  it('reads nothing and changes nothing without a room', async () => {
    const { fake, actions } = setUp({}, { key: '' })
    expect(await actions.onLoadScoreRecords(null, null, 80, { since: null, until: null })).toEqual([])
    expect(await actions.onLoadSuperAdminSummary({ since: null, until: null })).toEqual({ total_up: 0, total_down: 0, diff: 0 })
    expect(await actions.onClearScoreRecords({ since: null, until: null })).toBe(0)
    await actions.onAdjust(ann, 5)
    expect(fake.names()).toEqual([])
  })

  it('sends the readers optional filters as null', async () => {
    const { fake, actions } = setUp({ listGameScoreRecords: () => [], listScoreArchive: () => [], listWinArchive: () => [] })
    await actions.onLoadScoreRecords(null, 'a1', 120, { since: 5, until: null })
    await actions.onLoadScoreArchive(null, 1000)
    await actions.onLoadWinArchive(null, 1000)
    expect(fake.calls.map((c) => c.args)).toEqual([
      { roomWxid: 'g1', targetWxid: null, operatorWxid: 'a1', sinceTs: 5, untilTs: null, limit: 120 },
      { roomWxid: 'g1', targetWxid: null, operatorWxid: null, sinceTs: null, untilTs: null, limit: 1000 },
      { roomWxid: 'g1', playerWxid: null, limit: 1000 },
    ])
  })
})
