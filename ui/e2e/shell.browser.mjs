// The page's frame and shell in Debian's Chromium, against the built program
// (`zelk --headless`), the chat client stand-in and the lottery site
// stand-in, all on free loopback ports with a temporary data folder. Run by
// CTest with:
//   ZELK_BINARY          the built program
//   ZELK_SEED_SETTINGS   the tool that writes settings into its store
//   KESP_DIR             the chat stand-in's folder
//   LOTTERY_SIM          the lottery stand-in's script
//   ZELK_SCREENSHOT_DIR  where the shell's screenshot goes
//   CHROMIUM             the browser (default /usr/bin/chromium)
// Time on the page is Playwright's clock, so the 10-second refresh is fast-
// forwarded instead of waited for.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { browserOrSkip, launchPage, screenshotPath } from './browser.mjs'
import {
  bridge,
  dataFolder,
  endRun,
  kPatience,
  newRoom,
  postJson as post,
  programEvents,
  reportFailedSteps,
  seedSettings,
  startProgram,
  startStandIns,
  whenEndedEarly,
} from './programs.mjs'

const chromiumPath = browserOrSkip(['ZELK_BINARY', 'ZELK_SEED_SETTINGS', 'KESP_DIR', 'LOTTERY_SIM'])

const kRefreshMs = 10_000
const kDrawIntervalSec = 3600

// ---- the page ----

// Test-side hooks, installed before the page's own script: every event
// stream the page opens is kept, so that the test can deliver an event to
// the page's listeners, every command is recorded as the page calls it, and
// the QR dialog's texts are recorded as they show.
function pageHooks() {
  const Native = window.EventSource
  window.__streams = []
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args)
      window.__streams.push(this)
    }
  }
  // In the page, so that a command is counted the moment it is called, not
  // when the browser reports its request.
  window.__commands = []
  const nativeFetch = window.fetch
  window.fetch = function (input, init) {
    const m = /^\/ipc\/([a-z_]+)$/.exec(new URL(String(input), location.href).pathname)
    if (m && init?.method === 'POST') window.__commands.push(m[1])
    return nativeFetch.apply(this, arguments)
  }
  window.__qrTexts = []
  new MutationObserver(() => {
    const text = document.querySelector('.qr-text')?.textContent
    if (text && window.__qrTexts.at(-1) !== text) window.__qrTexts.push(text)
  }).observe(document, { subtree: true, childList: true, characterData: true })
  // The state of the frame the page's root holds, found through React's own
  // fiber links: the page itself exposes nothing for tests.
  window.__frameState = () => {
    const root = document.getElementById('root')
    const key = Object.keys(root).find((k) => k.startsWith('__reactContainer$'))
    const stack = [root[key]]
    while (stack.length > 0) {
      const fiber = stack.pop()
      if (!fiber) continue
      const value = fiber.memoizedProps?.value
      if (value && typeof value.getState === 'function' && typeof value.subscribe === 'function') return value.getState()
      stack.push(fiber.child, fiber.sibling)
    }
    return null
  }
}

describe('page shell', { timeout: 900_000 }, () => {
  reportFailedSteps()
  let dir, kespPort, program, browser, page
  const commands = []
  const pageErrors = []

  const kesp = (p) => `http://127.0.0.1:${kespPort}${p}`
  const commandsSince = (mark) => commands.slice(mark)
  const waitForCommand = (name) =>
    page.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === `/ipc/${name}`)
  const deliver = (name, payloads) =>
    page.evaluate(
      ({ name, payloads }) => {
        const stream = window.__streams.filter((s) => s.readyState !== EventSource.CLOSED).at(-1)
        for (const p of payloads) stream.dispatchEvent(new MessageEvent(name, { data: JSON.stringify(p) }))
      },
      { name, payloads },
    )
  const sidebar = () => page.locator('aside.sidebar')

  before(async () => {
    dir = dataFolder('zelk-page-')
    let lotteryBase
    ;({ kespPort, lotteryBase } = await startStandIns(dir, { drawIntervalSec: kDrawIntervalSec }))
    // The lottery site draws now, then its clock stands still: no other draw
    // comes while the test runs, the newest stays the site's current one, and
    // every read of the site succeeds. (A source that fails makes the page
    // say that draws have stopped as soon as it hears the failure, and from
    // then on every "lottery:draw" loads, which the draw test below must not
    // meet.)
    assert.equal((await post(`${lotteryBase}/_sim/clock`, { now: Date.now() })).status, 200)
    assert.equal((await post(`${lotteryBase}/_sim/draw`, { code: 1060 })).status, 200)
    seedSettings(dir, kespPort, `${lotteryBase}/lottery/2/1060`)
    program = await startProgram(process.env.ZELK_BINARY, dir)
    // The page opens on the program's lottery state, so that the loop's
    // draw told again is a draw already shown.
    const events = await programEvents(program)
    const { pre_draw_issue: drawn } = await bridge(program)('get_lottery_state')
    if (!(drawn > 0)) await events.waitFor((e) => e.name === 'lottery:draw' && e.data.pre_draw_issue > 0, 'the first read of the lottery')
    events.close()
    ;({ browser, page } = await launchPage(chromiumPath, {
      patience: kPatience,
      pageErrors,
      viewport: { width: 1440, height: 900 },
      locale: 'zh-CN',
    }))
    whenEndedEarly(() => void browser.close())
    page.on('request', (r) => {
      const m = /^\/ipc\/([a-z_]+)$/.exec(new URL(r.url()).pathname)
      if (m && r.method() === 'POST') commands.push(m[1])
    })
    await page.clock.install()
    await page.addInitScript(pageHooks)
  })

  after(() => endRun(browser, dir))

  it('opens with its fallbacks, then applies what the program answers', async () => {
    // Hold every command until the fallbacks have been seen.
    let release
    const gate = new Promise((resolve) => {
      release = resolve
    })
    const hold = async (route) => {
      await gate
      await route.continue()
    }
    await page.route('**/ipc/*', hold)
    try {
      await page.goto(program.url)
      await sidebar().getByText('未启动').waitFor()
      await sidebar().getByText('未登录').waitFor()
      await page.getByRole('button', { name: '连接 Marlo' }).waitFor()
      await page.getByText('澳门幸运5').first().waitFor()
      await page.getByText('暂无开奖记录', { exact: true }).waitFor()
      assert.equal(await page.locator('.nav-item .pill').count(), 0)
      assert.deepEqual(commandsSince(0).slice(0, 7).sort(), [
        'detect_paths',
        'get_lottery_state',
        'get_settings',
        'get_state',
        'get_stats',
        'list_draws',
        'list_rooms',
      ])
    } finally {
      const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/list_draws'))
      release()
      await answered
      await page.unroute('**/ipc/*', hold)
    }
    await page.getByRole('heading', { name: '概览', exact: true }).waitFor()
  })

  it('refreshes on its timer without settings and paths', async () => {
    const mark = commands.length
    const last = waitForCommand('list_draws')
    await page.clock.fastForward(kRefreshMs)
    await last
    const sent = commandsSince(mark)
    assert.ok(sent.includes('get_state') && sent.includes('get_stats'), sent.join())
    assert.ok(!sent.includes('get_settings') && !sent.includes('detect_paths'), sent.join())
  })

  it('refreshes on "data:changed"', async () => {
    const mark = commands.length
    // A room stored through the bridge makes the program send "data:changed".
    await bridge(program)('upsert_room', { room: newRoom('R:g1', '测试群') })
    await page.locator('.nav-item', { hasText: '监控群' }).locator('.pill', { hasText: '1' }).waitFor()
    assert.ok(!commandsSince(mark).includes('get_settings'), commandsSince(mark).join())
  })

  it('loads on "lottery:draw" what a new draw changes, once however often the draw is told', async () => {
    const draw = (issue) => ({
      direction: '单',
      draw_issue: issue + 1,
      draw_time: '2026-01-01 12:03:00',
      first_num: 1,
      pre_draw_code: '1,2,3,4,5',
      pre_draw_issue: issue,
    })
    // The page's clock stands still meanwhile, so that no timed refresh
    // comes between (the jump there fires the refresh timer at most once,
    // before the mark). A load starts its commands as its event is
    // delivered, so they are all counted once the delivery returns.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 2 * kRefreshMs)
    try {
      const mark = await page.evaluate(() => window.__commands.length)
      // The draw told by three turns, then the next draw.
      await deliver('lottery:draw', [draw(901), draw(901), draw(901)])
      await deliver('lottery:draw', [draw(902)])
      const called = await page.evaluate((mark) => window.__commands.slice(mark), mark)
      assert.deepEqual(called, ['get_lottery_state', 'list_draws', 'get_lottery_state', 'list_draws'])
    } finally {
      await page.clock.resume()
    }
  })

  it('connects and shows the QR dialog through its phases until the login', async () => {
    await page.getByRole('button', { name: '连接 Marlo' }).click()
    const dialog = page.getByRole('dialog', { name: '扫码登录 Marlo' })
    await dialog.waitFor()
    await dialog.getByText('请用 Marlo 手机 App 扫码').waitFor()
    const picture = dialog.getByRole('img', { name: '登录二维码' })
    await picture.waitFor()
    assert.match(await picture.getAttribute('src'), /^data:image\/svg\+xml;charset=utf-8,%3Csvg/)
    await page.screenshot({ path: screenshotPath('login.png') })

    const login = await post(kesp('/_sim/login'), { uid: 'bot1', nick: '小助手' })
    assert.equal(login.status, 200)
    await dialog.waitFor({ state: 'detached' })
    await sidebar().getByText('机器人已登录').waitFor()
    await sidebar().getByText('小助手').waitFor()
    await page.getByRole('button', { name: '断开' }).waitFor()

    // Intermediate texts may be replaced before they are drawn, but what
    // showed came in the order of the phases.
    const order = ['正在获取二维码…', '请用 Marlo 手机 App 扫码', '状态：已扫码', '登录成功，接入中…']
    const shown = await page.evaluate(() => window.__qrTexts)
    assert.deepEqual(
      shown,
      order.filter((t) => shown.includes(t)),
    )
    assert.ok(shown.includes('请用 Marlo 手机 App 扫码'), shown.join())
    await page.screenshot({ path: screenshotPath('shell.png') })
  })

  it('keeps the newest 120 run log lines, newest first', async () => {
    const payloads = Array.from({ length: 200 }, (_, i) => ({ level: 'info', msg: `测试日志 ${i + 1}` }))
    const log = await page.evaluate((payloads) => {
      const stream = window.__streams.filter((s) => s.readyState !== EventSource.CLOSED).at(-1)
      for (const p of payloads) stream.dispatchEvent(new MessageEvent('bot:log', { data: JSON.stringify(p) }))
      // Read at once, before any line of the program's can come between.
      return window.__frameState().runLog
    }, payloads)
    assert.equal(log.length, 120)
    assert.equal(log[0].msg, '测试日志 200')
    assert.equal(log[119].msg, '测试日志 81')
    await page.getByText('测试日志 200', { exact: true }).waitFor()
  })

  it('shows a command error unchanged', async () => {
    const text = '停止监听失败: 模拟的错误 (code 7)'
    await page.route(
      '**/ipc/stop_bot',
      (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: text }) }),
      { times: 1 },
    )
    await page.getByRole('button', { name: '断开' }).click()
    await page.getByText(text, { exact: true }).waitFor()
    await page.getByRole('button', { name: '断开' }).waitFor()
  })

  it('disconnects', async () => {
    await page.getByRole('button', { name: '断开' }).click()
    await page.getByRole('button', { name: '连接 Marlo' }).waitFor()
    await sidebar().getByText('未启动').waitFor()
    await page.getByText('已停止监听', { exact: true }).waitFor()
    assert.deepEqual(pageErrors, [])
  })
})
