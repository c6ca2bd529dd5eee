import type { Api } from '../api/api'
import type { KespLoginEvent, LogLine } from '../api/events'
import type { SecretRefusal } from '../bridge'
import type {
  AppSettings,
  BillSummary,
  BotStatus,
  DetectedPaths,
  GameBet,
  GameConfig,
  GamePlayer,
  GameRound,
  LotteryDraw,
  LotteryState,
  MonitorRoom,
  MonitorStats,
  RawMessageLog,
} from '../logic/records'
import { outageAfterLog, outageAfterState, type DrawOutage } from '../logic/drawOutage'
import { billRange, toDateTimeLocal, todayStart, type BillRangeKind } from '../logic/period'
import { baseRoomId } from '../logic/roomKey'
import type { PageId } from './pages'
import { fallbackLottery, fallbackPaths, fallbackStats, fallbackStatus } from './fallbacks'
import { defaultGameConfig } from './gameConfigTable'
import { fallbackSettings } from './settingsTable'
import { ChangeRefresh } from './changeRefresh'
import { kQrClosed, kQrFetching, loginStep, qrPicture, type QrDialog } from './qrLogin'
import { errorText, logLineOf, withLogLine } from './runLog'

export const kRefreshInterval = 10_000
const kDrawLimit = 120
const kRawLogLimit = 120
const kRoundLimit = 30

export interface FrameState {
  page: PageId
  status: BotStatus
  // When (unix seconds, the page's clock) a status the program gave first
  // said the link was down; null while it is up or before any answer.
  linkDownSince: number | null
  rooms: MonitorRoom[]
  stats: MonitorStats
  settings: AppSettings
  // Whether get_settings has answered once; until then the settings shown
  // are the fallbacks, and storing them would overwrite the real ones.
  settingsLoaded: boolean
  // The settings the operator changed on the page and has not saved yet:
  // a load shows them over what it read, and a save sends them over what
  // the program holds at that moment, so no other key is written back.
  settingsEdits: Partial<AppSettings>
  paths: DetectedPaths
  lottery: LotteryState
  draws: LotteryDraw[]
  rawLogs: RawMessageLog[]
  // The room the message log filters on and the workbench works on; empty
  // for none (all groups).
  selectedRoom: string
  gameConfig: GameConfig
  // Whether `gameConfig` is what get_game_config answered for its room
  // (edits shown since included); false while it is the fallback, which
  // must never be stored over the room's real configuration.
  gameConfigLoaded: boolean
  players: GamePlayer[]
  bets: GameBet[]
  rounds: GameRound[]
  bill: BillSummary | null
  billKind: BillRangeKind
  billFrom: string
  billTo: string
  gameStatus: string
  runLog: LogLine[]
  busy: boolean
  qr: QrDialog
  rawLogDetail: RawMessageLog | null
  // Draws that stopped coming, as the program's log and draw state tell it.
  drawOutage: DrawOutage | null
  // The program's refusal of the last settings save, one bad field a line;
  // empty once a save went through.
  settingsRefusal: string[]
  // The bridge turned the page's start secret away: no command can run.
  secretRefused: SecretRefusal | null
}

export interface RefreshOptions {
  game?: boolean
  silent?: boolean
  rawLog?: boolean
  settings?: boolean
  paths?: boolean
}

export interface LoadGameOptions {
  bill?: boolean
  silent?: boolean
}

export function initialFrameState(now: Date = new Date()): FrameState {
  return {
    page: 'dashboard',
    status: fallbackStatus,
    linkDownSince: null,
    rooms: [],
    stats: fallbackStats,
    settings: fallbackSettings,
    settingsLoaded: false,
    settingsEdits: {},
    paths: fallbackPaths,
    lottery: fallbackLottery,
    draws: [],
    rawLogs: [],
    selectedRoom: '',
    gameConfig: defaultGameConfig(''),
    gameConfigLoaded: false,
    players: [],
    bets: [],
    rounds: [],
    bill: null,
    billKind: 'bill',
    billFrom: toDateTimeLocal(todayStart(now)),
    billTo: '',
    gameStatus: '请选择一个群开始游戏',
    runLog: [],
    busy: false,
    qr: kQrClosed,
    rawLogDetail: null,
    drawOutage: null,
    settingsRefusal: [],
    secretRefused: null,
  }
}

// The room the workbench and the bill page work on: the selected room, else
// the first listed room, without a "#dice" ending.
export function gameKeyOf(state: Pick<FrameState, 'selectedRoom' | 'rooms'>): string {
  return baseRoomId(state.selectedRoom || state.rooms[0]?.room_wxid || '')
}

export function isGamePage(page: PageId): boolean {
  return page === 'game' || page === 'bill'
}

type Settled<T> = { ok: true; value: T } | { ok: false }

async function settle<T>(promise: Promise<T>): Promise<Settled<T>> {
  try {
    return { ok: true, value: await promise }
  } catch {
    return { ok: false }
  }
}

const kSkipped: Promise<Settled<never>> = Promise.resolve({ ok: false })

function listOr<T>(result: Settled<T[]>): T[] {
  return result.ok && Array.isArray(result.value) ? result.value : []
}

function recordOr<T>(result: Settled<T>): T | undefined {
  return result.ok && typeof result.value === 'object' && result.value !== null ? result.value : undefined
}

// What a "lottery:draw" event tells of the draw; null for a payload that
// is not such a record.
type DrawFields = Pick<LotteryState, 'pre_draw_issue' | 'pre_draw_code' | 'draw_issue' | 'draw_time'>

function drawOfEvent(payload: unknown): DrawFields | null {
  if (typeof payload !== 'object' || payload === null) return null
  const p = payload as Record<string, unknown>
  const { pre_draw_issue, pre_draw_code, draw_issue, draw_time } = p
  if (typeof pre_draw_issue !== 'number' || typeof draw_issue !== 'number') return null
  if (typeof pre_draw_code !== 'string' || typeof draw_time !== 'string') return null
  return { pre_draw_issue, pre_draw_code, draw_issue, draw_time }
}

function drawKey(d: DrawFields): string {
  return JSON.stringify([d.pre_draw_issue, d.pre_draw_code, d.draw_issue, d.draw_time])
}

// The page's state and everything that changes it: loads, refresh rules,
// event listeners and the refresh timer, connect and disconnect, the QR
// login and the run log. Kept apart from React so that its rules hold no
// matter how the component tree renders; App subscribes to it.
//
// Loads are not serialised: each applies its results when its own calls
// have answered, so the one that finishes last decides what is shown. Only
// the refreshes "data:changed" asks for are paced (ChangeRefresh): one at a
// time, the changes heard meanwhile taken by one more after a pause.
export class Frame {
  readonly api: Api
  private state: FrameState
  private readonly subscribers = new Set<() => void>()
  private running = false
  private removeListeners: (() => void) | null = null
  private timer: ReturnType<typeof setInterval> | null = null
  // The refresh that "data:changed" asks for, paced so that a burst of
  // changes costs a bounded number of calls; made by start, stopped by its
  // returned function.
  private changeRefresh: ChangeRefresh | null = null
  // Bumped by every QR request and "qr" event, so that a drawing that
  // finishes late never replaces a newer picture.
  private qrSeq = 0
  // Bumped by every call that answers on the game status line, so that the
  // line shows the answer of the newest call, whichever answers last.
  private statusSeq = 0
  // Whether the game status line shows what a game load counted: that line
  // describes the game as it is now, so every later load, silent ones too,
  // keeps it true until another answer takes the line.
  private statusIsLoadCount = false
  // The draw of the newest "lottery:draw" event, so that the same draw told
  // again starts nothing.
  private heardDraw: string | null = null

  // `now` reads the page's clock in milliseconds (a test gives its own).
  constructor(
    api: Api,
    initial: FrameState = initialFrameState(),
    private readonly now: () => number = Date.now,
  ) {
    this.api = api
    this.state = initial
  }

  // ---- the store React reads ----

  readonly getState = (): FrameState => this.state

  readonly subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn)
    return () => this.subscribers.delete(fn)
  }

  private update(patch: Partial<FrameState>): void {
    this.state = { ...this.state, ...patch }
    for (const fn of [...this.subscribers]) fn()
  }

  // ---- lifecycle ----

  // Opens the page: a full refresh, the five listeners and the timer. The
  // returned function removes listeners and timer, and lets no change
  // refresh start after it.
  start(): () => void {
    this.running = true
    const changeRefresh = new ChangeRefresh(() =>
      this.refreshAll({ game: isGamePage(this.state.page), settings: false, paths: false }),
    )
    this.changeRefresh = changeRefresh
    this.rearm()
    return () => {
      this.running = false
      this.removeListeners?.()
      this.removeListeners = null
      this.stopTimer()
      changeRefresh.stop()
      if (this.changeRefresh === changeRefresh) this.changeRefresh = null
    }
  }

  // At every change of page or selected room: listeners and timer anew, and
  // a full refresh for the new view.
  private rearm(): void {
    if (!this.running) return
    this.installListeners()
    this.stopTimer()
    this.timer = setInterval(() => {
      void this.refreshAll({ settings: false, paths: false })
    }, kRefreshInterval)
    void this.refreshAll({ game: isGamePage(this.state.page) })
  }

  private installListeners(): void {
    const { api } = this
    const removals = [
      api.onState((status) => {
        if (typeof status === 'object' && status !== null) this.update(this.statusPatch(status))
      }),
      api.onLog((payload) => {
        const line = logLineOf(payload)
        this.addLog(line)
        const { drawOutage, lottery } = this.state
        this.update({ drawOutage: outageAfterLog(drawOutage, line, lottery, new Date()) })
      }),
      api.onKespLogin((event) => this.onKespLogin(event)),
      // What the refresh loads is decided when it starts, from the page and
      // room shown then.
      api.onDataChanged(() => this.changeRefresh?.request()),
      api.onLotteryDraw((payload) => void this.onLotteryDraw(payload)),
      api.onSecretRefused((refusal) => {
        if (this.state.secretRefused === null) this.update({ secretRefused: refusal })
      }),
      // A new secret: what was refused may now be taken, so all is loaded anew.
      api.onSecretChanged(() => {
        this.update({ secretRefused: null })
        void this.refreshAll({ game: isGamePage(this.state.page) })
      }),
    ]
    // The new listeners go in before the old ones come out, so that the
    // bridge keeps its one event stream open across the swap. No event can
    // be delivered between the two steps, so one listener per event is
    // ever active.
    const previous = this.removeListeners
    this.removeListeners = () => {
      for (const remove of removals) remove()
    }
    previous?.()
  }

  // A status the program gave, with the moment the link was first seen down.
  private statusPatch(status: BotStatus): Pick<FrameState, 'status' | 'linkDownSince'> {
    const since = status.connected ? null : (this.state.linkDownSince ?? Math.floor(this.now() / 1000))
    return { status, linkDownSince: since }
  }

  private stopTimer(): void {
    if (this.timer !== null) clearInterval(this.timer)
    this.timer = null
  }

  // ---- navigation ----

  readonly goTo = (page: PageId): void => {
    if (page === this.state.page) return
    this.update({ page })
    if (isGamePage(page)) void this.loadGame(this.state.selectedRoom || this.state.rooms[0]?.room_wxid || '', { bill: page === 'bill' })
    this.rearm()
  }

  readonly selectRoom = (roomWxid: string): void => {
    if (roomWxid === this.state.selectedRoom) return
    this.update({ selectedRoom: roomWxid })
    this.rearm()
  }

  // ---- loads ----

  readonly refreshAll = async (options: RefreshOptions = {}): Promise<void> => {
    const { api } = this
    const withGame = options.game ?? false
    const silent = options.silent ?? true
    const withRawLog = options.rawLog ?? this.state.page === 'rawLogs'
    const withSettings = options.settings ?? true
    const withPaths = options.paths ?? true

    const [status, rooms, stats, settings, paths, lottery, draws] = await Promise.all([
      settle(api.getState()),
      settle(api.listRooms()),
      settle(api.getStats()),
      withSettings ? settle(api.getSettings()) : kSkipped,
      withPaths ? settle(api.detectPaths()) : kSkipped,
      settle(api.getLotteryState()),
      settle(api.listDraws({ limit: kDrawLimit })),
    ])
    const roomList = listOr(rooms)
    const patch: Partial<FrameState> = {
      rooms: roomList,
      stats: recordOr(stats) ?? fallbackStats,
      draws: listOr(draws),
    }
    const shownStatus = recordOr(status)
    if (shownStatus) Object.assign(patch, this.statusPatch(shownStatus))
    const shownSettings = recordOr(settings)
    if (shownSettings) {
      patch.settings = { ...shownSettings, ...this.state.settingsEdits }
      patch.settingsLoaded = true
    }
    const shownPaths = recordOr(paths)
    if (shownPaths) patch.paths = shownPaths
    const shownLottery = recordOr(lottery)
    if (shownLottery) {
      patch.lottery = shownLottery
      patch.drawOutage = outageAfterState(this.state.drawOutage, shownLottery)
    }
    this.update(patch)

    if (withRawLog) {
      const rows = await settle(
        api.listRawMessageLogs({ roomWxid: this.state.selectedRoom, onlyGroup: true, limit: kRawLogLimit }),
      )
      this.update({ rawLogs: listOr(rows) })
    }
    if (withGame) {
      const room = this.state.selectedRoom || roomList[0]?.room_wxid || ''
      await this.loadGame(room, { silent, bill: this.state.page === 'bill' })
    }
  }

  readonly loadGame = async (roomWxid: string, options: LoadGameOptions = {}): Promise<void> => {
    const { api } = this
    const key = baseRoomId(roomWxid)
    const withBill = options.bill ?? this.state.page === 'bill'
    const silent = options.silent ?? false
    const status = this.loadStatus(silent)
    if (key === '') {
      this.update({
        gameConfig: defaultGameConfig(''),
        gameConfigLoaded: false,
        players: [],
        bets: [],
        rounds: [],
        bill: null,
      })
      status('请选择一个群开始游戏', false)
      return
    }
    const [config, players, bets, rounds] = await Promise.all([
      settle(api.getGameConfig({ roomWxid: key })),
      settle(api.listGamePlayers({ roomWxid: key })),
      settle(api.listGameBets({ roomWxid: key })),
      settle(api.listGameRounds({ roomWxid: key, limit: kRoundLimit })),
    ])
    const loaded = recordOr(config)
    const gameConfig = loaded ?? defaultGameConfig(key)
    const playerList = listOr(players)
    const betList = listOr(bets)
    this.update({
      gameConfig,
      gameConfigLoaded: loaded !== undefined,
      players: playerList,
      bets: betList,
      rounds: listOr(rounds),
    })
    if (withBill) {
      const { billKind, billFrom, billTo } = this.state
      await this.loadBill(key, billKind, gameConfig.bill_start_time, billFrom, billTo)
    }
    status(`已加载 ${playerList.length} 名玩家，本期 ${betList.length} 笔下注`, true)
  }

  // The game status line of one load. A load that is not silent takes the
  // line. A silent one only brings the counts up to date, while the line
  // shows counts and no call has taken it since the load started.
  private loadStatus(silent: boolean): (text: string, isCount: boolean) => void {
    const seq = silent ? this.statusSeq : ++this.statusSeq
    return (text, isCount) => {
      if (seq !== this.statusSeq) return
      if (silent && !(isCount && this.statusIsLoadCount)) return
      this.statusIsLoadCount = isCount
      this.update({ gameStatus: text })
    }
  }

  // A lottery loop turn. The draw state and the draw list change only with
  // the draw, so the same draw heard again loads nothing; a draw already
  // shown loads nothing either. What the draw leads to in the stored game
  // (a settled round, the next issue opened, a lock) comes with its own
  // "data:changed", which reloads the game data. While draws are said to
  // have stopped, a turn that read one is news of its own: the draw state
  // it stamped ends the outage.
  private async onLotteryDraw(payload: unknown): Promise<void> {
    const draw = drawOfEvent(payload)
    const heard = draw === null ? null : drawKey(draw)
    const outage = this.state.drawOutage !== null
    if (!outage && heard !== null && heard === this.heardDraw) return
    this.heardDraw = heard
    const shown = this.state.lottery
    if (!outage && draw !== null && heard === drawKey(shown)) return
    const newDraw = draw === null || draw.pre_draw_issue !== shown.pre_draw_issue || draw.pre_draw_code !== shown.pre_draw_code
    const { api } = this
    const [lottery, draws] = await Promise.all([
      settle(api.getLotteryState()),
      newDraw ? settle(api.listDraws({ limit: kDrawLimit })) : kSkipped,
    ])
    const patch: Partial<FrameState> = {}
    const shownLottery = recordOr(lottery)
    if (shownLottery) {
      patch.lottery = shownLottery
      patch.drawOutage = outageAfterState(this.state.drawOutage, shownLottery)
    }
    if (newDraw) patch.draws = listOr(draws)
    this.update(patch)
  }

  readonly loadBill = async (
    roomWxid: string,
    kind: BillRangeKind,
    billStart: number | null,
    from: string,
    to: string,
  ): Promise<void> => {
    const { api } = this
    const key = baseRoomId(roomWxid)
    if (key === '') {
      this.update({ bill: null })
      return
    }
    const config = recordOr(await settle(api.getGameConfig({ roomWxid: key }))) ?? defaultGameConfig(key)
    const range = billRange(kind, billStart || config.bill_start_time || 0, from, to, new Date())
    const bill = await settle(api.getBillPreview({ roomWxid: key, sinceTs: range.since, untilTs: range.until }))
    this.update({ bill: recordOr(bill) ?? null })
  }

  // ---- connection ----

  readonly connect = async (): Promise<void> => {
    const { api } = this
    this.update({ busy: true })
    try {
      await api.connectOrsk({})
      const status = await api.getState()
      if (!status?.connected) await this.startQrLogin()
      await this.refreshAll()
    } catch (e) {
      this.addLog({ level: 'error', msg: errorText(e) })
    } finally {
      this.update({ busy: false })
    }
  }

  readonly disconnect = async (): Promise<void> => {
    this.update({ busy: true })
    try {
      await this.api.stopBot()
      await this.refreshAll()
    } catch (e) {
      this.addLog({ level: 'error', msg: errorText(e) })
    } finally {
      this.update({ busy: false })
    }
  }

  // Asks for a QR login; the code and the progress arrive as "kesp:login".
  // Never fails: its failure is the dialog's text.
  readonly startQrLogin = async (): Promise<void> => {
    this.qrSeq += 1
    this.update({ qr: { open: true, picture: null, text: kQrFetching } })
    try {
      await this.api.kespLogin()
    } catch (e) {
      this.update({ qr: { ...this.state.qr, text: `触发登录失败：${errorText(e)}` } })
    }
  }

  readonly closeQrDialog = (): void => {
    this.update({ qr: { ...this.state.qr, open: false } })
  }

  private onKespLogin(payload: unknown): void {
    const event = (typeof payload === 'object' && payload !== null ? payload : {}) as KespLoginEvent
    const step = loginStep(event, this.state.qr)
    switch (step.kind) {
      case 'qr': {
        const seq = ++this.qrSeq
        this.update({ qr: step.dialog })
        void qrPicture(event).then((picture) => {
          if (seq === this.qrSeq) this.update({ qr: { ...this.state.qr, picture } })
        })
        break
      }
      case 'text':
        this.update({ qr: { ...this.state.qr, text: step.text } })
        break
      case 'ready':
        this.update({ qr: step.dialog })
        void this.refreshAll()
        break
      case 'none':
        break
    }
  }

  // ---- actions of the settings and groups screens ----

  // Stores the operator's edits over the settings as the program holds them
  // now: a key the page did not change goes back as just read, so a save
  // never writes a fallback, nor a value another screen or tab has changed
  // since this one was shown.
  readonly saveSettings = async (): Promise<void> => {
    if (!this.state.settingsLoaded) return
    this.update({ busy: true })
    try {
      const edits = this.state.settingsEdits
      const stored = await this.api.getSettings()
      await this.api.saveSettings({ settings: { ...stored, ...edits } })
      // Edits made while the save ran stay to be saved.
      const left = { ...this.state.settingsEdits }
      for (const key of Object.keys(edits) as Array<keyof AppSettings>) {
        if (left[key] === edits[key]) delete left[key]
      }
      this.update({ settingsRefusal: [], settingsEdits: left })
      this.addLog({ level: 'ok', msg: '设置已保存' })
      await this.refreshAll()
    } catch (e) {
      const text = errorText(e)
      // The program names each bad field of the save on a line of its own.
      this.update({ settingsRefusal: text.split('\n').filter((line) => line.trim() !== '') })
      this.addLog({ level: 'error', msg: text })
    } finally {
      this.update({ busy: false })
    }
  }

  // Deletes every raw log row; the screen has asked for confirmation.
  readonly cleanupLogs = async (): Promise<void> => {
    this.update({ busy: true })
    try {
      const removed = await this.api.cleanupLogs()
      this.addLog({ level: 'ok', msg: `已清理日志 ${removed} 条` })
      await this.refreshAll()
    } catch (e) {
      this.addLog({ level: 'error', msg: errorText(e) })
    } finally {
      this.update({ busy: false })
    }
  }

  // Fetches the bot's groups into the room list; answers their number, or
  // null after a failure (which went to the run log).
  readonly fetchJoinedGroups = async (): Promise<number | null> => {
    try {
      const count = await this.api.fetchJoinedGroups()
      await this.refreshAll()
      return count
    } catch (e) {
      this.addLog({ level: 'error', msg: errorText(e) })
      return null
    }
  }

  // ---- plain setters for the screens ----

  readonly addLog = (line: LogLine): void => {
    this.update({ runLog: withLogLine(this.state.runLog, line) })
  }

  readonly setSettings = (settings: AppSettings): void => this.update({ settings })
  // One setting changed by the operator: shown at once, sent by the next save.
  readonly editSetting = <K extends keyof AppSettings>(key: K, value: AppSettings[K]): void =>
    this.update({
      settings: { ...this.state.settings, [key]: value },
      settingsEdits: { ...this.state.settingsEdits, [key]: value },
    })
  // Shows a configuration: an edit of the one shown, or one the program
  // answered (which then counts as loaded).
  readonly setGameConfig = (gameConfig: GameConfig, loaded?: boolean): void =>
    this.update({ gameConfig, gameConfigLoaded: loaded ?? this.state.gameConfigLoaded })

  // The room's configuration with `change` over it, shown at once, to be
  // stored. Built only on what the program answered for the room: while the
  // one shown is the fallback, it asks get_game_config first and waits (a
  // failure fails the change, and nothing is stored), so a change sends the
  // room's stored fields as they are and only its own field differs.
  readonly gameConfigWith = async (roomWxid: string, change: Partial<GameConfig>): Promise<GameConfig> => {
    const key = baseRoomId(roomWxid)
    // Shown only while the page still works on that room.
    const shows = () => gameKeyOf(this.state) === key
    let base = this.state.gameConfig
    if (!this.configLoadedFor(key)) {
      const stored = await this.api.getGameConfig({ roomWxid: key })
      // A load that answered meanwhile holds edits of its own; keep them.
      if (this.configLoadedFor(key)) base = this.state.gameConfig
      else base = stored
    }
    const cfg = { ...base, room_wxid: key, ...change }
    if (shows()) this.update({ gameConfig: cfg, gameConfigLoaded: true })
    return cfg
  }

  private configLoadedFor(key: string): boolean {
    const { gameConfig, gameConfigLoaded } = this.state
    return gameConfigLoaded && baseRoomId(gameConfig.room_wxid) === key
  }
  // The game status line for one call, taken when the call starts: its
  // writes show only while no later call has taken its own.
  readonly statusLine = (): ((text: string) => void) => {
    const seq = ++this.statusSeq
    return (gameStatus) => {
      if (seq !== this.statusSeq) return
      this.statusIsLoadCount = false
      this.update({ gameStatus })
    }
  }
  // An answer that needs no call: it is the newest one.
  readonly setGameStatus = (gameStatus: string): void => this.statusLine()(gameStatus)
  readonly setDraws = (draws: LotteryDraw[]): void => this.update({ draws })
  readonly setBillPeriod = (period: Partial<Pick<FrameState, 'billKind' | 'billFrom' | 'billTo'>>): void =>
    this.update(period)
  readonly showRawLog = (row: RawMessageLog | null): void => this.update({ rawLogDetail: row })
}
