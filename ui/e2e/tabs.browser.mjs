// The page where an operator works for days, in Debian's Chromium against
// the built program and both stand-ins on free loopback ports with a
// temporary data folder: a start pressed before the room's configuration has
// loaded stores only the start; many tabs of the page share one event
// stream, so each keeps answering and one more still loads; and a chat
// client that leaves the bot's sends unanswered is said on the overview and
// the workbench until it answers again. Run by CTest with the variables of
// screens.browser.mjs. The steps build on one another, so they run in order.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { browserOrSkip, launchPage, screenshotPath } from './browser.mjs'
import {
  bridge,
  chatFeed,
  dataFolder,
  endRun,
  kPatience,
  logLine,
  newRoom,
  postJson as post,
  programEvents,
  reportFailedSteps,
  seedSettings,
  sentTo,
  startProgram,
  startStandIns,
} from './programs.mjs'

const chromiumPath = browserOrSkip(['ZELK_BINARY', 'ZELK_SEED_SETTINGS', 'KESP_DIR', 'LOTTERY_SIM'])

// Long enough that no draw and no lock comes while the test looks.
const kDrawIntervalSec = 3600
const kSpacingMs = 20 * 60 * 1000
const kLottery = 1060
const kGroup = { groupId: 'g1', name: '多开测试群' }
const kRoom = `R:${kGroup.groupId}`
const kMembers = [{ uid: 'u1', groupNick: '阿明', nick: 'Ming', inviterUid: '', inviterNick: '', icon: '' }]
// More tabs than the six connections a browser keeps to one host.
const kTabs = 8

describe('a page in many tabs, and a chat client that stops answering', { timeout: 900_000 }, () => {
  reportFailedSteps()
  let dir, kespPort, lotteryBase, program, command, events, chat, browser, context, page
  const pageErrors = []
  const tabs = []
  // The page's event streams: opened, and those that ended since; each
  // change wakes the waits of openStreams.
  const streams = { opened: 0, ended: 0, wakes: new Set() }
  const streamChanged = (key) => {
    streams[key] += 1
    for (const wake of [...streams.wakes]) wake()
  }

  const kesp = (p) => `http://127.0.0.1:${kespPort}${p}`
  const lotterySite = (p) => `${lotteryBase}${p}`

  const openWorkbench = async (tab) => {
    await tab.locator('.nav-item', { hasText: '监控群' }).click()
    await tab.locator('.room-row', { hasText: kGroup.name }).click()
    await tab.getByRole('button', { name: '进入彩票' }).click()
    await tab.locator('.wb-room h1', { hasText: kGroup.name }).waitFor()
  }
  // A tab whose first load has answered (the store's path comes with it).
  const loaded = (tab) => tab.locator('.overview-connection .kv-row', { hasText: '数据库' }).locator('dd', { hasText: /\.db$/ }).waitFor()
  const newTab = async () => {
    const tab = await context.newPage()
    tab.setDefaultTimeout(kPatience)
    tab.on('pageerror', (e) => pageErrors.push(String(e)))
    await tab.goto(program.url)
    await loaded(tab)
    return tab
  }
  // Until the event streams open are `n`.
  const openStreams = async (n) => {
    while (streams.opened - streams.ended !== n) {
      await new Promise((resolve) => {
        const wake = () => {
          streams.wakes.delete(wake)
          resolve()
        }
        streams.wakes.add(wake)
      })
    }
  }

  before(async () => {
    dir = dataFolder('zelk-tabs-')
    ;({ kespPort, lotteryBase } = await startStandIns(dir, { drawIntervalSec: kDrawIntervalSec }))
    // Two draws twenty minutes apart, the newer twenty minutes ago, then one
    // now: the round the last one opens stays open for the whole run.
    const realNow = Date.now()
    for (const ago of [2 * kSpacingMs, kSpacingMs]) {
      assert.equal((await post(lotterySite('/_sim/clock'), { now: realNow - ago })).status, 200)
      assert.equal((await post(lotterySite('/_sim/draw'), { code: kLottery })).status, 200)
    }
    assert.equal((await post(lotterySite('/_sim/clock'), {})).status, 200)
    assert.equal((await post(lotterySite('/_sim/draw'), { code: kLottery })).status, 200)
    const groups = await post(kesp('/_sim/groups'), {
      groups: [{ groupId: kGroup.groupId, name: kGroup.name, pic: '', members: kMembers }],
    })
    assert.equal(groups.status, 200)
    seedSettings(dir, kespPort, lotterySite(`/lottery/2/${kLottery}`))
    program = await startProgram(process.env.ZELK_BINARY, dir)
    command = bridge(program)
    ;[events, chat] = await Promise.all([programEvents(program), chatFeed(kespPort)])
    await command('upsert_room', { room: newRoom(kRoom, kGroup.name) })
    // The room's own figures, none of them the page's fallbacks.
    const stored = await command('get_game_config', { roomWxid: kRoom })
    await command('save_game_config', { config: { ...stored, bet_min: 0, bet_max: 0, lock_before_sec: 15 } })
    ;({ browser, context, page } = await launchPage(chromiumPath, {
      patience: kPatience,
      pageErrors,
      viewport: { width: 1280, height: 800 },
      locale: 'zh-CN',
    }))
    const isStream = (r) => new URL(r.url()).pathname === '/ipc/events'
    context.on('request', (r) => isStream(r) && streamChanged('opened'))
    for (const ended of ['requestfinished', 'requestfailed']) context.on(ended, (r) => isStream(r) && streamChanged('ended'))
    page.on('dialog', (d) => void d.dismiss())
    await page.goto(program.url)
    await loaded(page)
    tabs.push(page)
  })

  after(() => endRun(browser, dir))

  it('stores a start pressed while the room\'s configuration is held back with only the start changed', async () => {
    const before = await command('get_game_config', { roomWxid: kRoom })
    let release
    const held = new Promise((resolve) => (release = resolve))
    let asked = 0
    await page.route('**/ipc/get_game_config', async (route) => {
      asked += 1
      await held
      await route.continue()
    })
    const saves = []
    page.on('request', (r) => {
      if (r.url().endsWith('/ipc/save_game_config')) saves.push(JSON.parse(r.postData()).config)
    })
    await openWorkbench(page)
    // Not connected since the start: the workbench says so where the room is named.
    await page.locator('.wb-reach', { hasText: '未连接 Marlo' }).waitFor()
    await page.getByRole('button', { name: '开始游戏' }).click()
    await page.locator('button[aria-busy="true"]', { hasText: '开始游戏' }).waitFor()
    assert.ok(asked > 0)
    assert.deepEqual(saves, [], 'nothing is stored before the configuration has answered')

    const saved = page.waitForResponse((r) => r.url().endsWith('/ipc/save_game_config'))
    release()
    assert.equal((await saved).status(), 200)
    await page.locator('button[aria-busy="false"]', { hasText: '停止游戏' }).waitFor()
    await page.unroute('**/ipc/get_game_config')
    assert.deepEqual(saves, [{ ...before, enabled: true }])
    const after = await command('get_game_config', { roomWxid: kRoom })
    for (const key of ['bet_min', 'bet_max', 'lock_before_sec', 'odds', 'rake_rate', 'dan_words', 'shuang_words']) {
      assert.deepEqual(after[key], before[key], key)
    }
    assert.equal(after.enabled, true)

    // Connected: the workbench says so.
    const seen = events.mark()
    assert.equal((await post(kesp('/_sim/login'), { uid: 'bot1', nick: '小助手' })).status, 200)
    await command('connect_orsk', {})
    await events.waitFor((e) => e.name === 'bot:state' && e.data.connected === true, 'the bot to be logged in', seen)
    await page.locator('.wb-reach', { hasText: '已连接 Marlo' }).waitFor()
  })

  it(`keeps ${kTabs} tabs answering on one event stream, and loads one more`, async () => {
    // The workbench hides the side bar: back to the groups first.
    await page.getByRole('button', { name: '返回群列表' }).click()
    await page.locator('.nav-item', { hasText: '概览' }).click()
    while (tabs.length < kTabs) tabs.push(await newTab())
    await openStreams(1)
    const took = []
    for (const tab of tabs) {
      const started = Date.now()
      const state = await tab.evaluate(async () => {
        const token = new URLSearchParams(location.hash.slice(1)).get('token')
        const answer = await fetch('/ipc/get_state', { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: '{}' })
        return answer.json()
      })
      took.push(Date.now() - started)
      assert.equal(state.connected, true)
    }
    console.log(`# a command from each of ${kTabs} tabs answered in ${took.join(', ')} ms`)
    const ninth = await newTab()
    await ninth.screenshot({ path: screenshotPath('ninth-tab.png') })
    await ninth.close()
    assert.equal(streams.opened - streams.ended, 1)

    // The tab that holds the stream closes: another takes it over, and what
    // the program tells reaches the tabs left.
    const listing = tabs[1]
    await listing.locator('.nav-item', { hasText: '监控群' }).click()
    await tabs.shift().close()
    await openStreams(1)
    await command('upsert_room', { room: newRoom('R:g9', '后来的群') })
    await listing.locator('.room-row', { hasText: '后来的群' }).waitFor()
    page = tabs[0]
  })

  it('says on the overview and the workbench when the chat client leaves sends unanswered, and since when, until it answers', async () => {
    const overview = tabs[2]
    const workbench = tabs[3]
    await openWorkbench(workbench)
    await workbench.locator('.wb-reach', { hasText: '已连接 Marlo' }).waitFor()
    await overview.locator('.overview-connection .status-pill', { hasText: '已连接 Marlo' }).waitFor()

    // A round in play: the started room has its issue, and a player his points.
    await command('adjust_game_score', { roomWxid: kRoom, playerWxid: 'u1', playerName: '阿明', delta: 1000 })
    for (;;) {
      const seen = events.mark()
      if ((await command('get_game_config', { roomWxid: kRoom })).current_issue > 0) break
      await events.waitFor((e) => e.name === 'lottery:draw', 'a turn of the round flow', seen)
    }
    const message = (text) =>
      post(kesp('/_sim/message'), { scope: 'group', groupId: kGroup.groupId, sendUid: 'u1', sendNick: '阿明', text, atUids: [] })

    const bet = events.mark()
    assert.equal((await message('单100')).body?.delivered, 1)
    await events.waitFor(logLine('期下注：阿明 单100'), 'the bet to be taken', bet)

    // The client takes sends and answers none; the reply to a player who
    // asks for his bets waits on it.
    assert.equal((await post(kesp('/_sim/hold'), {})).status, 200)
    const stopped = Date.now()
    const unanswered = events.mark()
    assert.equal((await message('查')).body?.delivered, 1)
    const told = await events.waitFor(
      (e) => e.name === 'bot:state' && e.data.sends_unanswered_since > 0,
      'the status to say that sends go unanswered',
      unanswered,
    )
    await workbench.locator('.wb-reach', { hasText: 'Marlo 未响应发送' }).waitFor()
    await overview.locator('.overview-connection .status-pill', { hasText: 'Marlo 未响应发送' }).waitFor()
    const line = await overview.locator('.overview-connection .reach-line').innerText()
    assert.match(line, /群里收不到消息 · 自 \d{2}:\d{2}:\d{2} 起$/)
    console.log(`# told ${Date.now() - stopped} ms after the client stopped answering sends`)
    assert.ok(told.data.sends_unanswered_since * 1000 >= stopped - 1000, JSON.stringify(told.data))
    await overview.screenshot({ path: screenshotPath('overview-sends-unanswered.png') })
    await workbench.screenshot({ path: screenshotPath('workbench-sends-unanswered.png') })

    // The client answers again: the next send answered ends it.
    const answered = events.mark()
    const replied = chat.mark()
    assert.equal((await post(kesp('/_sim/release'), {})).status, 200)
    assert.equal((await message('1')).body?.delivered, 1)
    await chat.waitFor(sentTo(kGroup.groupId, ''), 'a send answered after the release', replied)
    await events.waitFor(
      (e) => e.name === 'bot:state' && e.data.sends_unanswered_since === 0,
      'the status to say that sends are answered',
      answered,
    )
    await workbench.locator('.wb-reach', { hasText: '已连接 Marlo' }).waitFor()
    await overview.locator('.overview-connection .status-pill', { hasText: '已连接 Marlo' }).waitFor()
    assert.equal(await overview.locator('.overview-connection .reach-line').count(), 0)
    assert.deepEqual(pageErrors, [])
  })
})
