import { afterEach, describe, expect, it, vi } from 'vitest'
import { api as realApi, type Api } from '../api/api'
import { fallbackLottery, fallbackStatus } from './fallbacks'
import { defaultGameConfig } from './gameConfigTable'
import { kChangeRefreshGap } from './changeRefresh'
import { Frame, gameKeyOf, initialFrameState } from './frame'

// How long a vi.waitFor below may take: it ends at its condition, so this
// only ends a hang, generous for a busy machine (the default is one second).
const kPatience = { timeout: 30_000 }

type Answers = Partial<Record<keyof Api, (args: unknown) => unknown>>

// Every command of `api` recorded and answered from `answers`, else refused
// the way the program refuses an unknown command; events fired by hand.
function fakeApi(answers: Answers = {}) {
  const calls: { name: string; args: unknown }[] = []
  const handlers = new Map<string, Set<(payload: unknown) => void>>()
  const fake: Record<string, unknown> = {}
  for (const name of Object.keys(realApi) as (keyof Api)[]) {
    if (/^on[A-Z]/.test(name)) {
      fake[name] = (handler: (payload: unknown) => void) => {
        const set = handlers.get(name) ?? new Set()
        handlers.set(name, set)
        set.add(handler)
        return () => set.delete(handler)
      }
    } else {
      fake[name] = async (args: unknown) => {
        calls.push({ name, args })
        const answer = answers[name]
        if (answer === undefined) throw `Command ${name} not found`
        return answer(args)
      }
    }
  }
  const fire = (name: keyof Api, payload: unknown = {}) => {
    for (const h of handlers.get(name) ?? []) h(payload)
  }
  const listeners = (name: keyof Api) => handlers.get(name)?.size ?? 0
  return { api: fake as unknown as Api, calls, fire, listeners }
}

describe('Frame', () => {
  it('applies the failure values when every load fails', async () => {
    const fake = fakeApi()
    const frame = new Frame(fake.api)
    const shown = { ...fallbackStatus, nickname: 'kept' }
    frame.setSettings({ ...frame.getState().settings, trend_cols: 99 })
    frame['update']({ status: shown, rooms: [{ room_wxid: 'r1' } as never], draws: [{ issue: 1 } as never] })

    await frame.refreshAll()
    const state = frame.getState()
    expect(state.status).toBe(shown)
    expect(state.settings.trend_cols).toBe(99)
    expect(state.rooms).toEqual([])
    expect(state.draws).toEqual([])
    expect(state.stats.room_count).toBe(0)
    expect(gameKeyOf(state)).toBe('')

    fake.calls.length = 0
    await frame.loadGame(gameKeyOf(state))
    expect(fake.calls).toEqual([])
    expect(frame.getState().gameStatus).toBe('请选择一个群开始游戏')
  })

  it('works on a selected dice room without its ending and keeps one listener per event', async () => {
    const fake = fakeApi({ listGamePlayers: () => [{}, {}], listGameBets: () => [{}] })
    const frame = new Frame(fake.api)
    const stop = frame.start()
    frame.selectRoom('g1#dice')
    frame.goTo('game')
    await vi.waitFor(() => expect(frame.getState().gameStatus).toBe('已加载 2 名玩家，本期 1 笔下注'), kPatience)

    const rooms = fake.calls.filter((c) => c.name === 'getGameConfig').map((c) => c.args)
    expect(rooms.length).toBeGreaterThan(0)
    expect(rooms.every((a) => (a as { roomWxid: string }).roomWxid === 'g1')).toBe(true)
    expect(fake.listeners('onDataChanged')).toBe(1)
    stop()
    expect(fake.listeners('onDataChanged')).toBe(0)
  })

  it('loads on a lottery turn only what a new draw changed, and nothing for a draw heard before', async () => {
    const shown = { ...fallbackLottery, pre_draw_issue: 100, pre_draw_code: '1,2,3', draw_issue: 101, draw_time: '2026-01-01 12:03:00' }
    let state = shown
    const fake = fakeApi({
      getLotteryState: () => state,
      listDraws: () => [{ issue: state.pre_draw_issue }],
      getState: () => fallbackStatus,
      listRooms: () => [{ room_wxid: 'g1' }],
      getStats: () => ({}),
      getSettings: () => ({}),
      detectPaths: () => ({}),
      getGameConfig: () => ({}),
      listGamePlayers: () => [],
      listGameBets: () => [],
      listGameRounds: () => [],
    })
    const frame = new Frame(fake.api)
    const stop = frame.start()
    frame.goTo('game')
    // The page's own refreshes have loaded the game once.
    await vi.waitFor(() => expect(fake.calls.filter((c) => c.name === 'listGameRounds')).toHaveLength(1), kPatience)
    await new Promise((r) => setTimeout(r, 0))
    expect(frame.getState().lottery).toBe(shown)
    const eventOf = (s: typeof shown) => ({
      direction: '单',
      draw_issue: s.draw_issue,
      draw_time: s.draw_time,
      first_num: 1,
      pre_draw_code: s.pre_draw_code,
      pre_draw_issue: s.pre_draw_issue,
    })
    const callsAfter = async (fire: () => void) => {
      fake.calls.length = 0
      fire()
      // Every load a turn starts has begun by the next tick of the loop.
      await new Promise((r) => setTimeout(r, 0))
      return fake.calls.map((c) => c.name)
    }

    // The draw already shown, told by 25 turns: nothing is loaded.
    expect(await callsAfter(() => {
      for (let i = 0; i < 25; i++) fake.fire('onLotteryDraw', eventOf(shown))
    })).toEqual([])

    // The next issue's draw time moved: the draw state alone.
    state = { ...shown, draw_time: '2026-01-01 12:03:05' }
    expect(await callsAfter(() => {
      for (let i = 0; i < 25; i++) fake.fire('onLotteryDraw', eventOf(state))
    })).toEqual(['getLotteryState'])
    await vi.waitFor(() => expect(frame.getState().lottery).toBe(state), kPatience)

    // A new draw: the draw state and the draw list, once.
    state = { ...state, pre_draw_issue: 101, pre_draw_code: '4,5,6', draw_issue: 102 }
    expect(await callsAfter(() => {
      for (let i = 0; i < 25; i++) fake.fire('onLotteryDraw', eventOf(state))
    })).toEqual(['getLotteryState', 'listDraws'])
    await vi.waitFor(() => expect(frame.getState().draws).toEqual([{ issue: 101 }]), kPatience)

    // While draws are said to have stopped, a turn that read the same draw
    // loads the draw state that ends the outage.
    fake.fire('onLog', { level: 'error', msg: '拉取开奖失败: HTTP 500' })
    expect(frame.getState().drawOutage).not.toBeNull()
    expect(await callsAfter(() => fake.fire('onLotteryDraw', eventOf(state)))).toEqual(['getLotteryState'])
    stop()
  })

  describe('under a burst of "data:changed"', () => {
    afterEach(() => {
      vi.useRealTimers()
    })

    // 1,000 changes over five seconds, ten every 50 ms, each storing one
    // more bet; the program answers each call after `answerMs`, so that a
    // refresh (its calls, then the game's) takes twice that.
    it.each([
      { answerMs: 0, most: Math.floor(5_000 / kChangeRefreshGap) + 2 },
      { answerMs: 800, most: Math.floor(5_000 / (2 * 800 + kChangeRefreshGap)) + 2 },
    ])('refreshes at most $most times, one at a time, and shows the last change (calls answer in $answerMs ms)', async ({ answerMs, most }) => {
      vi.useFakeTimers()
      let stored = 0
      let inFlight = 0
      let mostInFlight = 0
      const answer = <T,>(value: () => T) => () =>
        new Promise<T>((resolve) => setTimeout(() => resolve(value()), answerMs))
      const fake = fakeApi({
        getState: answer(() => fallbackStatus),
        listRooms: answer(() => [{ room_wxid: 'g1' }]),
        getStats: answer(() => ({})),
        getSettings: answer(() => ({})),
        detectPaths: answer(() => ({})),
        getLotteryState: answer(() => fallbackLottery),
        listDraws: answer(() => []),
        getGameConfig: answer(() => ({})),
        listGamePlayers: answer(() => []),
        listGameBets: () => {
          inFlight += 1
          mostInFlight = Math.max(mostInFlight, inFlight)
          const bets = Array.from({ length: stored }, () => ({}))
          return new Promise((resolve) =>
            setTimeout(() => {
              inFlight -= 1
              resolve(bets)
            }, answerMs),
          )
        },
        listGameRounds: answer(() => []),
      })
      const frame = new Frame(fake.api, { ...initialFrameState(), page: 'game' })
      const stop = frame.start()
      // The opening refresh, which is no change refresh, is over.
      await vi.advanceTimersByTimeAsync(3 * answerMs + 1)
      expect(frame.getState().bets).toHaveLength(0)
      // The game's calls tell a change refresh from the timer's, which
      // loads no game.
      const refreshes = () => fake.calls.filter((c) => c.name === 'listGameRounds').length
      const opening = refreshes()

      for (let tick = 0; tick < 100; tick++) {
        for (let i = 0; i < 10; i++) {
          stored += 1
          fake.fire('onDataChanged')
        }
        await vi.advanceTimersByTimeAsync(50)
      }
      await vi.advanceTimersByTimeAsync(3 * (answerMs + kChangeRefreshGap))
      expect(refreshes() - opening).toBeLessThanOrEqual(most)
      expect(mostInFlight).toBe(1)
      expect(frame.getState().bets).toHaveLength(1_000)

      // A change after a quiet spell is loaded at once (its game calls go
      // out before a pause could have ended); one heard in the pause after
      // that refresh, once the pause is over.
      fake.calls.length = 0
      stored += 1
      fake.fire('onDataChanged')
      await vi.advanceTimersByTimeAsync(answerMs + 1)
      expect(refreshes()).toBe(1)
      await vi.advanceTimersByTimeAsync(answerMs + 1)
      expect(frame.getState().bets).toHaveLength(1_001)
      stored += 1
      fake.fire('onDataChanged')
      await vi.advanceTimersByTimeAsync(kChangeRefreshGap + 2 * answerMs + 10)
      expect(refreshes()).toBe(2)
      expect(frame.getState().bets).toHaveLength(1_002)

      // Once the page is closed, the changes heard start nothing.
      fake.fire('onDataChanged')
      stop()
      fake.fire('onDataChanged')
      await vi.advanceTimersByTimeAsync(3 * (answerMs + kChangeRefreshGap))
      expect(refreshes()).toBe(2)
    })
  })

  it('keeps the counted status line true through silent loads, and leaves an answer standing', async () => {
    let bets: unknown[] = []
    const fake = fakeApi({
      getGameConfig: () => ({}),
      listGamePlayers: () => [{}, {}, {}, {}],
      listGameBets: () => bets,
      listGameRounds: () => [],
    })
    const frame = new Frame(fake.api)
    await frame.loadGame('g1')
    expect(frame.getState().gameStatus).toBe('已加载 4 名玩家，本期 0 笔下注')

    bets = [{}, {}]
    await frame.loadGame('g1', { silent: true })
    expect(frame.getState().gameStatus).toBe('已加载 4 名玩家，本期 2 笔下注')

    frame.setGameStatus('配置已保存')
    bets = [{}, {}, {}]
    await frame.loadGame('g1', { silent: true })
    expect(frame.getState().gameStatus).toBe('配置已保存')
  })

  it('shows each bad field of a refused settings save until a save goes through, and logs the refusal', async () => {
    let refusal: string | null = '日志保留天数（raw_log_retention_days）须在 0 到 3650 之间\n走势图列数（trend_cols）须在 6 到 40 之间'
    const fake = fakeApi({
      getSettings: () => initialFrameState().settings,
      saveSettings: () => {
        if (refusal !== null) throw refusal
        return null
      },
    })
    const frame = new Frame(fake.api)
    await frame.refreshAll()
    await frame.saveSettings()
    expect(frame.getState().settingsRefusal).toEqual([
      '日志保留天数（raw_log_retention_days）须在 0 到 3650 之间',
      '走势图列数（trend_cols）须在 6 到 40 之间',
    ])
    expect(frame.getState().runLog[0]).toEqual({ level: 'error', msg: refusal })
    refusal = null
    await frame.saveSettings()
    expect(frame.getState().settingsRefusal).toEqual([])
  })

  it('changes a room configuration only on what the program answered for it, one field at a time', async () => {
    const stored = { ...defaultGameConfig('g1'), bet_min: 0, bet_max: 0, lock_before_sec: 15, odds: 1.95 }
    // get_game_config held back until released; a load fails meanwhile.
    let release: () => void = () => {}
    const held = new Promise<void>((resolve) => (release = resolve))
    const fake = fakeApi({
      getGameConfig: async (args) => {
        await held
        if ((args as { roomWxid: string }).roomWxid !== 'g1') throw '读取配置失败'
        return stored
      },
    })
    const frame = new Frame(fake.api)
    frame.selectRoom('g1')
    expect(frame.getState().gameConfigLoaded).toBe(false)

    const change = frame.gameConfigWith('g1#dice', { enabled: true })
    release()
    expect(await change).toEqual({ ...stored, enabled: true })
    expect(frame.getState()).toMatchObject({ gameConfig: { ...stored, enabled: true }, gameConfigLoaded: true })

    // Loaded: the shown configuration (edits included) is the base, asked for no more.
    frame.setGameConfig({ ...frame.getState().gameConfig, odds: 2 })
    expect(await frame.gameConfigWith('g1', { bet_min: 50 })).toEqual({ ...stored, enabled: true, odds: 2, bet_min: 50 })
    expect(fake.calls.filter((c) => c.name === 'getGameConfig')).toHaveLength(1)

    // Another room, or a failed load, is the fallback again: asked for first,
    // and a failure fails the change.
    frame.selectRoom('g2')
    await frame.loadGame('g2')
    expect(frame.getState()).toMatchObject({ gameConfig: defaultGameConfig('g2'), gameConfigLoaded: false })
    await expect(frame.gameConfigWith('g2', { enabled: true })).rejects.toBe('读取配置失败')
    expect(frame.getState().gameConfig).toEqual(defaultGameConfig('g2'))

    // A change of a room the page has left meanwhile is stored, never shown.
    const left = frame.gameConfigWith('g1', { enabled: false })
    expect(await left).toEqual({ ...stored, enabled: false })
    expect(frame.getState().gameConfig).toEqual(defaultGameConfig('g2'))
  })

  it('saves the operator edits over the settings as stored at the save, and keeps them through loads', async () => {
    let stored = { ...initialFrameState().settings, trend_cols: 20, bill_as_image: false }
    const saves: unknown[] = []
    const fake = fakeApi({
      getSettings: () => stored,
      saveSettings: (args) => {
        saves.push(args)
        return null
      },
    })
    const frame = new Frame(fake.api)
    await frame.refreshAll()
    frame.editSetting('trend_rows', 12)
    // Another screen stores a key meanwhile; a load keeps the edit shown.
    stored = { ...stored, bill_as_image: true }
    await frame.refreshAll()
    expect(frame.getState().settings).toEqual({ ...stored, trend_rows: 12 })
    stored = { ...stored, special_rate: 0.1 }

    await frame.saveSettings()
    expect(saves).toEqual([{ settings: { ...stored, trend_rows: 12 } }])
    expect(frame.getState().settingsEdits).toEqual({})
  })

  it('keeps what the bridge said of a refused secret until the address gains another', () => {
    const fake = fakeApi()
    const frame = new Frame(fake.api)
    const stop = frame.start()
    expect(frame.getState().secretRefused).toBeNull()
    fake.fire('onSecretRefused', { missing: true })
    fake.fire('onSecretRefused', { missing: false })
    expect(frame.getState().secretRefused).toEqual({ missing: true })

    // The address gains the right secret: the page wakes and loads anew.
    fake.calls.length = 0
    fake.fire('onSecretChanged')
    expect(frame.getState().secretRefused).toBeNull()
    expect(fake.calls.map((c) => c.name)).toContain('getState')
    stop()
  })

  it('keeps when the link was first seen down until it is up again', async () => {
    let status = { ...fallbackStatus, state: 'listening' }
    let now = 1_000_000
    const fake = fakeApi({ getState: () => status })
    const frame = new Frame(fake.api, initialFrameState(), () => now)
    expect(frame.getState().linkDownSince).toBeNull()
    const stop = frame.start()
    await vi.waitFor(() => expect(frame.getState().linkDownSince).toBe(1000), kPatience)
    now += 30_000
    fake.fire('onState', { ...status, state: 'idle' })
    expect(frame.getState().linkDownSince).toBe(1000)
    status = { ...fallbackStatus, state: 'logged_in', connected: true }
    await frame.refreshAll()
    expect(frame.getState().linkDownSince).toBeNull()
    fake.fire('onState', { ...status, connected: false })
    expect(frame.getState().linkDownSince).toBe(1030)
    stop()
  })

  it('keeps the 120 newest run log lines, newest first', () => {
    const fake = fakeApi()
    const frame = new Frame(fake.api)
    const stop = frame.start()
    for (let i = 1; i <= 200; i++) fake.fire('onLog', { level: 'info', msg: `line ${i}` })
    const log = frame.getState().runLog
    expect(log).toHaveLength(120)
    expect(log[0].msg).toBe('line 200')
    expect(log[119].msg).toBe('line 81')
    stop()
  })

  it('drives the QR dialog by the login phases', async () => {
    const fake = fakeApi()
    const frame = new Frame(fake.api)
    const stop = frame.start()
    const qr = () => frame.getState().qr

    fake.fire('onKespLogin', { phase: 'qr', url: 'https://login.example/qr/1' })
    expect(qr().open).toBe(true)
    expect(qr().text).toBe('请用 Marlo 手机 App 扫码')
    await vi.waitFor(() => expect(decodeURIComponent(qr().picture ?? '')).toMatch(/^data:image\/svg\+xml;charset=utf-8,<svg/), kPatience)

    frame.closeQrDialog()
    fake.fire('onKespLogin', { phase: 'qr', svg: '<svg id="given"/>' })
    expect(qr().open).toBe(true)
    await vi.waitFor(() => expect(decodeURIComponent(qr().picture ?? '')).toContain('<svg id="given"/>'), kPatience)

    fake.fire('onKespLogin', { phase: 'qr' })
    await vi.waitFor(() => expect(qr().picture).toBeNull(), kPatience)

    fake.fire('onKespLogin', { phase: 'status' })
    expect(qr().text).toBe('状态：')
    fake.fire('onKespLogin', { phase: 'error', message: 'x' })
    expect(qr().text).toBe('失败：x')
    fake.fire('onKespLogin', { phase: 'other' })
    expect(qr().text).toBe('失败：x')
    fake.fire('onKespLogin', { phase: 'ready' })
    expect(qr()).toMatchObject({ open: false, text: '已登录' })
    stop()
  })

  it('connects without a QR login when the account is logged in, and reports a failed login request in the dialog', async () => {
    const loggedIn = fakeApi({ connectOrsk: () => null, getState: () => ({ ...fallbackStatus, connected: true }) })
    await new Frame(loggedIn.api).connect()
    const names = loggedIn.calls.map((c) => c.name)
    expect(names).not.toContain('kespLogin')
    expect(names.slice(0, 3)).toEqual(['connectOrsk', 'getState', 'getState'])

    const loggedOut = fakeApi({ connectOrsk: () => null, getState: () => fallbackStatus })
    const frame = new Frame(loggedOut.api)
    await frame.connect()
    expect(frame.getState().qr).toMatchObject({ open: true, text: '触发登录失败：Command kespLogin not found' })
    expect(frame.getState().busy).toBe(false)
    expect(frame.getState().runLog).toEqual([])
  })
})
