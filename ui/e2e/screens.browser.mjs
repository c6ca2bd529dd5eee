// The overview, groups, message log, settings and game workbench screens in
// Debian's Chromium, against the built program (`zelk --headless`), the chat
// client stand-in and the lottery site stand-in, all on free loopback ports
// with a temporary data folder. Run by CTest with:
//   ZELK_BINARY          the built program
//   ZELK_SEED_SETTINGS   the tool that writes settings into its store
//   KESP_DIR             the chat stand-in's folder
//   LOTTERY_SIM          the lottery stand-in's server.js
//   ZELK_SCREENSHOT_DIR  where each screen's screenshot goes
//   CHROMIUM             the browser (default /usr/bin/chromium)
// The steps build on one another (the groups screen switches on the group
// the message log and the workbench use), so they run in order.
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
  postJson as post,
  programEvents,
  reportFailedSteps,
  seedSettings,
  sentTo,
  startProgram,
  startStandIns,
} from './programs.mjs'

const chromiumPath = browserOrSkip(['ZELK_BINARY', 'ZELK_SEED_SETTINGS', 'KESP_DIR', 'LOTTERY_SIM'])

// Long enough that no draw and no automatic lock comes while the test bets.
const kDrawIntervalSec = 3600
const kSpacingMs = 20 * 60 * 1000
const kGroup = { groupId: 'g1', name: '测试一群' }
const kMembers = [
  { uid: 'u1', groupNick: '阿明', nick: 'Ming', inviterUid: '', inviterNick: '', icon: '' },
  { uid: 'u2', groupNick: '小红', nick: 'Hong', inviterUid: '', inviterNick: '', icon: '' },
]

// ---- the page's modal dialogs ----

// The page's message boxes and confirmations, answered in the order the test
// expects them; one nobody expected is declined and fails the run.
function dialogQueue(page) {
  const expected = []
  const unexpected = []
  page.on('dialog', async (dialog) => {
    const next = expected.shift()
    if (next === undefined) {
      unexpected.push(`${dialog.type()}: ${dialog.message()}`)
      await dialog.dismiss()
      return
    }
    if (next.accept) await dialog.accept()
    else await dialog.dismiss()
    next.resolve({ type: dialog.type(), message: dialog.message() })
  })
  return {
    // Resolves with the next dialog, which is accepted (or declined);
    // fails when none comes at all.
    next(accept = true) {
      return new Promise((resolve, reject) => {
        const late = setTimeout(() => reject(new Error(`no dialog came within ${kPatience / 1000} s`)), kPatience)
        expected.push({
          accept,
          resolve: (shown) => {
            clearTimeout(late)
            resolve(shown)
          },
        })
      })
    },
    unexpected,
  }
}

describe('screens', { timeout: 900_000 }, () => {
  reportFailedSteps()
  let dir, kespPort, lotteryBase, program, command, events, chat, browser, page, dialogs
  const pageErrors = []

  const kesp = (p) => `http://127.0.0.1:${kespPort}${p}`
  const lotterySite = (p) => `${lotteryBase}${p}`
  const nav = (label) => page.locator('.nav-item', { hasText: label }).click()
  // What a full refresh asks for; its answers are applied once all have come.
  const kRefreshCommands = ['get_state', 'list_rooms', 'get_stats', 'get_settings', 'detect_paths', 'get_lottery_state', 'list_draws']
  // Resolves when the next request of command `name` has been answered in
  // full and the page has had a frame to apply it.
  const commandFinished = async (name) => {
    const request = await page.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === `/ipc/${name}`)
    await (await request.response())?.finished()
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
  }
  const figure = (label) => page.locator(`[data-figure="${label}"] .figure-value`)
  // The refresh a page change starts and the timer's are waited on by the
  // locators; this one answers at once.
  const refresh = () => page.getByRole('button', { name: '刷新', exact: true }).click()
  let roomWxid = ''

  before(async () => {
    dir = dataFolder('zelk-screens-')
    ;({ kespPort, lotteryBase } = await startStandIns(dir, { drawIntervalSec: kDrawIntervalSec }))
    // Two draws twenty minutes apart, the newer twenty minutes ago, then one
    // now: the program reads the next draw from the newest gaps, so the round
    // this one opens stays open for the whole run, whatever the time of day.
    const realNow = Date.now()
    for (const ago of [2 * kSpacingMs, kSpacingMs]) {
      assert.equal((await post(lotterySite('/_sim/clock'), { now: realNow - ago })).status, 200)
      assert.equal((await post(lotterySite('/_sim/draw'), { code: 1060 })).status, 200)
    }
    assert.equal((await post(lotterySite('/_sim/clock'), {})).status, 200)
    assert.equal((await post(lotterySite('/_sim/draw'), { code: 1060 })).status, 200)
    const groups = await post(kesp('/_sim/groups'), {
      groups: [
        { ...kGroup, pic: '', members: kMembers },
        { groupId: 'g2', name: '测试二群', pic: '', members: [] },
      ],
    })
    assert.equal(groups.status, 200)
    seedSettings(dir, kespPort, lotterySite('/lottery/2/1060'))
    program = await startProgram(process.env.ZELK_BINARY, dir)
    command = bridge(program)
    ;[events, chat] = await Promise.all([programEvents(program), chatFeed(kespPort)])
    ;({ browser, page } = await launchPage(chromiumPath, {
      patience: kPatience,
      pageErrors,
      viewport: { width: 1440, height: 900 },
      locale: 'zh-CN',
    }))
    dialogs = dialogQueue(page)
    await page.goto(program.url)
  })

  after(() => endRun(browser, dir))

  it('overview: the connection, the draws and the run log', async () => {
    const card = page.locator('.overview-connection')
    await card.locator('.status-pill', { hasText: '未连接' }).waitFor()
    await page.getByRole('button', { name: '连接 Marlo' }).click()
    await page.getByRole('dialog', { name: '扫码登录 Marlo' }).waitFor()
    const seen = events.mark()
    assert.equal((await post(kesp('/_sim/login'), { uid: 'bot1', nick: '小助手' })).status, 200)
    await events.waitFor((e) => e.name === 'bot:state' && e.data.state === 'logged_in', 'the bot to be logged in', seen)

    await card.locator('.status-pill', { hasText: '已连接 Marlo' }).waitFor()
    await card.locator('.profile-name', { hasText: '小助手' }).waitFor()
    await card.getByText('bot1').waitFor()
    assert.match(await card.locator('.kv-row', { hasText: '数据库' }).locator('dd').innerText(), /\.db$/)

    // The newest draw of the stand-in: its balls, issue and first ball.
    const state = await command('get_lottery_state')
    const balls = await page.locator('.overview-draw .ball').allInnerTexts()
    assert.deepEqual(balls, state.pre_draw_code.split(','))
    await page.locator('.overview-draw .figure', { hasText: '上期' }).getByText(String(state.pre_draw_issue)).waitFor()
    const parity = state.first_num % 2 === 1 ? '单' : '双'
    await page.locator('.overview-draw .figure', { hasText: '第一球' }).getByText(`${state.first_num} ${parity}`).waitFor()
    assert.ok((await page.locator('.overview-draw .trend-disc').count()) > 0)
    await page.locator('.draw-table tbody tr').first().getByText(String(state.pre_draw_issue)).waitFor()
    assert.ok((await page.locator('.draw-table tbody tr').count()) <= 20)

    // The connection wrote lines of its own into the run log.
    await page.locator('.log-line').first().waitFor()
    assert.ok((await page.locator('.log-line').count()) <= 10)
    // Tall enough for the run log below the draw history.
    await page.setViewportSize({ width: 1440, height: 1400 })
    await page.screenshot({ path: screenshotPath('dashboard.png') })
    await page.setViewportSize({ width: 1440, height: 900 })
  })

  it('groups: fetches the groups, switches one on and keeps a remark', async () => {
    await nav('监控群')
    await page.getByText('启动监听后，收到任意群消息会自动加入列表。').waitFor()
    const fetched = dialogs.next()
    await page.getByRole('button', { name: '获取群列表' }).click()
    assert.equal((await fetched).message, '已获取 2 个群')
    const row = page.locator('.room-row', { hasText: kGroup.name })
    await row.waitFor()
    await page.locator('.room-row', { hasText: '测试二群' }).waitFor()

    await row.click()
    const detail = page.locator('.room-detail')
    await detail.locator('.room-row-name', { hasText: kGroup.name }).waitFor()
    await detail.getByText('不监控这个群').click()
    await detail.getByText('正在监控这个群').waitFor()
    await row.getByText('监控中').waitFor()

    const remark = detail.getByPlaceholder('例如：单双群 / 测试群')
    await remark.fill('单双群')
    await remark.blur()
    await row.locator('.room-row-remark', { hasText: '单双群' }).waitFor()
    const stored = (await command('list_rooms')).find((r) => r.room_name === kGroup.name)
    assert.ok(stored.enabled && stored.remark === '单双群', JSON.stringify(stored))
    roomWxid = stored.room_wxid

    // The search finds the remark; the filter tells switched-on from off.
    await page.getByPlaceholder('搜索群名 / wxid / 备注').fill('单双')
    assert.equal(await page.locator('.room-row').count(), 1)
    await page.getByPlaceholder('搜索群名 / wxid / 备注').fill('')
    await page.getByLabel('监控状态').selectOption('disabled')
    await page.locator('.room-row', { hasText: '测试二群' }).waitFor()
    assert.equal(await page.locator('.room-row').count(), 1)
    await page.getByLabel('监控状态').selectOption('all')
    await row.click()
    await page.screenshot({ path: screenshotPath('rooms.png') })
  })

  it('message log: lists what came through the stand-in and shows one message', async () => {
    for (const text of ['大家好', '今天开几期？']) {
      const sent = await post(kesp('/_sim/message'), {
        scope: 'group',
        groupId: kGroup.groupId,
        sendUid: 'u2',
        sendNick: '小红',
        text,
        atUids: [],
      })
      assert.equal(sent.body?.delivered, 1, JSON.stringify(sent.body))
    }
    await nav('消息日志')
    const newest = page.locator('.log-row', { hasText: '今天开几期？' })
    await newest.or(page.getByText('开启监控并在监控群里发消息，就会出现日志了')).first().waitFor()
    // The program may store the messages after the page's first read.
    while (!(await newest.isVisible())) {
      const read = page.waitForResponse((r) => r.url().endsWith('/ipc/list_raw_message_logs'))
      await refresh()
      await read
    }
    await page.locator('.log-row', { hasText: '大家好' }).waitFor()
    await page.getByText(`当前范围：全部群。`, { exact: false }).waitFor()

    await page.getByLabel('群聊').selectOption({ label: kGroup.name })
    await page.getByText(`当前范围：${kGroup.name}。`, { exact: false }).waitFor()
    await page.screenshot({ path: screenshotPath('raw-logs.png') })

    await newest.getByRole('button', { name: '详情' }).click()
    // Titled by the room name the message was logged with, else its id.
    const dialog = page.getByRole('dialog', { name: /^消息详情 · / })
    await dialog.waitFor()
    await dialog.locator('.detail-cell', { hasText: '发送 wxid' }).getByText('u2').waitFor()
    const raw = await dialog.locator('pre.raw-json').innerText()
    assert.ok(raw.includes('今天开几期？'), raw)
    JSON.parse(raw)
    await page.screenshot({ path: screenshotPath('raw-log-detail.png') })
    await dialog.getByRole('button', { name: '关闭' }).click()
    await dialog.waitFor({ state: 'detached' })
  })

  it('settings: saves and reads back after a reload', async () => {
    // The page change reloads everything, the settings with it: typing
    // before that refresh has landed would be overwritten by it on a busy
    // machine.
    const refreshed = Promise.all(kRefreshCommands.map((name) => commandFinished(name)))
    await nav('设置')
    await refreshed
    const days = page.getByLabel('日志保留天数')
    const cols = page.getByLabel(/走势图列数/)
    const storedDays = String((await command('get_settings')).raw_log_retention_days)
    await page.waitForFunction(
      ([label, want]) => [...document.querySelectorAll('label')].some((l) => l.textContent.includes(label) && l.control?.value === want),
      ['日志保留天数', storedDays],
    )
    // A fraction in a whole-number box is rounded down, and the save goes.
    await days.fill('3.7')
    await cols.fill('')
    await cols.fill('50')
    await cols.blur()
    assert.equal(await cols.inputValue(), '40')
    await page.getByText('走势图列数（宽）· 当前比例 4.00 : 1').waitFor()
    const saved = page.waitForResponse((r) => r.url().endsWith('/ipc/save_settings'))
    await page.getByRole('button', { name: '保存设置' }).first().click()
    assert.equal((await saved).status(), 200)
    assert.equal((await command('get_settings')).raw_log_retention_days, 3, 'the save stores what was typed')
    await page.setViewportSize({ width: 1440, height: 1200 })
    await page.screenshot({ path: screenshotPath('settings.png') })
    await page.setViewportSize({ width: 1440, height: 900 })
    await nav('概览')
    await page.locator('.log-line', { hasText: '设置已保存' }).first().waitFor()

    await page.reload()
    await nav('设置')
    await page.getByText('走势图列数（宽）· 当前比例 4.00 : 1').waitFor()
    assert.equal(await page.getByLabel('日志保留天数').inputValue(), '3')
    const stored = await command('get_settings')
    assert.equal(stored.raw_log_retention_days, 3)
    assert.equal(stored.trend_cols, 40)
    assert.equal(stored.orsk_base_url, `http://127.0.0.1:${kespPort}`)
  })

  it('workbench: runs the game of a group from start to a settled round', async () => {
    await page.setViewportSize({ width: 1760, height: 900 })
    await nav('监控群')
    await page.locator('.room-row', { hasText: kGroup.name }).click()
    await page.getByRole('button', { name: '进入彩票' }).click()
    await page.locator('.wb-room h1', { hasText: kGroup.name }).waitFor()
    await page.getByRole('button', { name: '刷新成员' }).click()
    await page.getByText('已刷新群成员 2 人').waitFor()

    await page.getByRole('button', { name: '开始游戏' }).click()
    // Shown at once, then stored: the button is busy until the save answered.
    await page.locator('button[aria-busy="false"]', { hasText: '停止游戏' }).waitFor()
    await figure('盘口').getByText('下注中').waitFor()
    assert.equal((await command('get_game_config', { roomWxid })).enabled, true)
    assert.match(await figure('距开奖').innerText(), /^\d+:\d{2}$/)

    // A preset that needs a token, declined: its address stays in the field,
    // unsaved, and the token field shows.
    const source = page.getByTitle('切换彩种。机器人按这里的设置拉开奖并结算。')
    const declined = dialogs.next(false)
    await source.selectOption({ label: '紫瞳开奖（3分钟 · 需Token）' })
    assert.match((await declined).message, /^切换到「紫瞳开奖（3分钟 · 需Token）」？\n\n开奖间隔 180 秒。\n这个源需要 Token/)
    const urlField = page.getByTitle(/填开奖网页地址即可/)
    assert.match(await urlField.inputValue(), /\/lottery\/28\/28$/)
    await page.getByPlaceholder(/粘贴 Bearer Token/).fill('tok-123')
    const tokenSaved = dialogs.next()
    await page.getByRole('button', { name: '保存Token' }).click()
    assert.ok((await tokenSaved).message.length > 0)

    // A preset switched to: the program's source becomes the stand-in at the
    // preset's path (the test points the preset's site at it).
    await page.route('**/ipc/set_lottery_url', (route) => {
      const { url } = JSON.parse(route.request().postData())
      const local = lotterySite(new URL(url).pathname)
      route.continue({ postData: JSON.stringify({ url: local }) })
    })
    const confirmed = dialogs.next()
    const switched = dialogs.next()
    await source.selectOption({ label: '澳门幸运5（3分钟一期）' })
    assert.match((await confirmed).message, /^切换到「澳门幸运5（3分钟一期）」？/)
    assert.match((await switched).message, /^已切换到 澳门幸运5（3分钟一期）\n接口基址：/)
    await page.unroute('**/ipc/set_lottery_url')
    assert.equal(await page.getByPlaceholder(/粘贴 Bearer Token/).count(), 0)

    // A bet through the stand-in shows in the live summary and the open bets.
    await command('adjust_game_score', { roomWxid, playerWxid: 'u1', playerName: '阿明', delta: 1000 })
    // Until the program has read the lottery after the switch, the lottery
    // state it holds was worked out with the old source's interval. The
    // read that ends after the first one since the switch began after it:
    // from then on state and source agree.
    await events.waitFor((e) => e.name === 'lottery:draw', 'a read of the lottery after the switch', events.mark())
    await events.waitFor((e) => e.name === 'lottery:draw', 'a second read of the lottery after the switch', events.mark())
    // The round flow gives a started game its issue on its next turn, which
    // each read of the lottery ("lottery:draw") runs.
    for (;;) {
      const seen = events.mark()
      if ((await command('get_game_config', { roomWxid })).current_issue > 0) break
      await events.waitFor((e) => e.name === 'lottery:draw', 'a turn of the round flow', seen)
    }
    const betSeen = events.mark()
    const replySeen = chat.mark()
    const bet = await post(kesp('/_sim/message'), {
      scope: 'group',
      groupId: kGroup.groupId,
      sendUid: 'u1',
      sendNick: '阿明',
      text: '单200',
      atUids: [],
    })
    assert.equal(bet.body?.delivered, 1)
    // Stored (the program says so) before the page is looked at; a stored
    // bet gets no answer in the group, a refused one does.
    const stored = events.waitFor(logLine('期下注：阿明 单200'), 'the bet 单200 of 阿明 to be stored', betSeen)
    const refused = chat.waitFor((e) => e.name === 'sent' && e.data.atUid === 'u1', 'an answer to 阿明', replySeen)
    refused.catch(() => {})
    const placed = await Promise.race([
      stored,
      refused.then((e) => {
        throw new Error(`the bet 单200 was answered: ${e.data.text}`)
      }),
    ])
    const issue = Number(/第(\d+)期下注/.exec(placed.data.msg)[1])
    const summary = page.locator('.live-summary')
    await summary.locator('.summary-cell', { hasText: '单' }).first().getByText('200.00').waitFor()
    await summary.locator('.summary-cell', { hasText: '对冲金额' }).getByText('单 200.00').waitFor()
    await page.locator('.open-bet', { hasText: '阿明' }).waitFor()
    await page.screenshot({ path: screenshotPath('workbench.png') })

    await page.getByRole('button', { name: '手动封盘' }).click()
    await page.getByRole('button', { name: '已封盘' }).waitFor()
    await figure('盘口').getByText('已封盘').waitFor()

    // The stand-in draws: the round is settled (its bill goes to the group)
    // and shown with the bet's line.
    const drawSeen = chat.mark()
    const draw = await post(lotterySite('/_sim/draw'), { code: 1060, numbers: '3,1,2,4,5' })
    assert.equal(draw.status, 200)
    // The only round with bets: its bill is the first one.
    await chat.waitFor(sentTo(kGroup.groupId, '结算账单'), `the bill of round ${issue} in the group`, drawSeen)
    const round = page.locator('.round-card').first()
    await round.waitFor()
    await round.locator('tr', { hasText: '阿明' }).waitFor()
    await round.getByText('+').first().waitFor()
    // The workbench scrolls inside its own container: a tall window shows it whole.
    await page.setViewportSize({ width: 1760, height: 2400 })
    await page.screenshot({ path: screenshotPath('workbench-settled.png') })
    await page.setViewportSize({ width: 1760, height: 900 })

    await page.getByRole('button', { name: '玩法设置' }).click()
    await page.getByRole('dialog', { name: '玩法设置' }).waitFor()
    await page.screenshot({ path: screenshotPath('play-settings.png') })
    await page.getByRole('dialog', { name: '玩法设置' }).getByRole('button', { name: '关闭' }).last().click()

    await page.getByRole('button', { name: '停止游戏' }).click()
    await page.getByRole('button', { name: '开始游戏' }).waitFor()
    assert.equal((await command('get_game_config', { roomWxid })).enabled, false)
    assert.deepEqual([pageErrors, dialogs.unexpected], [[], []])
  })
})
