// What the page tells of a settled round, a refused settings save and a
// refused start secret, in Debian's Chromium against the built program
// (`zelk --headless`), the chat client stand-in and the lottery site
// stand-in, all on loopback with a temporary data folder. The rounds are bet
// through the chat stand-in and settled by a draw of the lottery stand-in.
// Run by CTest with:
//   ZELK_BINARY, ZELK_SEED_SETTINGS, KESP_DIR, LOTTERY_SIM (its server.js),
//   ZELK_SCREENSHOT_DIR, CHROMIUM (default /usr/bin/chromium)
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { browserOrSkip, launchPage, screenshotPath, waitForCount } from './browser.mjs'
import {
  bridge,
  chatFeed,
  dataFolder,
  endRun,
  kPatience,
  logLine,
  newRoom,
  postJson,
  programEvents,
  reportFailedSteps,
  seedSettings,
  sentTo,
  startProgram,
  startStandIns,
} from './programs.mjs'

const chromiumPath = browserOrSkip(['ZELK_BINARY', 'ZELK_SEED_SETTINGS', 'KESP_DIR', 'LOTTERY_SIM'])

// An hour between draws: nothing locks or draws by itself while the test runs.
const kDrawIntervalSec = 3600
const kSpacingMs = 20 * 60 * 1000
const kMembers = ['A', 'B', 'C', 'D'].map((name, i) => ({
  uid: `u${i + 1}`,
  groupNick: name,
  nick: name,
  inviterUid: '',
  inviterNick: '',
  icon: '',
}))
// Two rooms, each with every direction it plays bet: a 混合 room's card
// names the four words, whose pairs make its hedge, and both outcomes in
// its head; a 大小 room's pools its two sides, as one kind's card does.
const kRooms = [
  {
    groupId: 'g1',
    name: '混合群',
    kind: '混合',
    bets: [
      ['u1', 'A', '单100'],
      ['u2', 'B', '双100'],
      ['u3', 'C', '小100'],
      ['u4', 'D', '大200'],
    ],
    sides: ['单 100.00', '双 100.00', '小 100.00', '大 200.00', '对冲 100.00'],
    head: '开 单 小 · 3,1,2,4,5',
  },
  {
    groupId: 'g2',
    name: '大小群',
    kind: '大小',
    bets: [
      ['u1', 'A', '小300'],
      ['u2', 'B', '大100'],
    ],
    sides: ['单/小 300.00', '双/大 100.00', '对冲 200.00'],
  },
]
const roomIdOf = (room) => `R:${room.groupId}`

describe('draws, refusals and the start secret', { timeout: 900_000 }, () => {
  reportFailedSteps()
  let dir, kespPort, lotteryBase, program, command, events, chat, browser, context, page
  const pageErrors = []

  const kesp = (p) => `http://127.0.0.1:${kespPort}${p}`
  const lotterySite = (p) => `${lotteryBase}${p}`

  before(async () => {
    dir = dataFolder('zelk-draw-')
    ;({ kespPort, lotteryBase } = await startStandIns(dir, { drawIntervalSec: kDrawIntervalSec }))
    // Two draws twenty minutes apart, the newer twenty minutes ago: the
    // program reads the next draw from the newest gaps, so the round the
    // draw below opens stays open for the whole run.
    const realNow = Date.now()
    for (const ago of [2 * kSpacingMs, kSpacingMs]) {
      assert.equal((await postJson(lotterySite('/_sim/clock'), { now: realNow - ago })).status, 200)
      assert.equal((await postJson(lotterySite('/_sim/draw'), { code: 1060 })).status, 200)
    }
    assert.equal((await postJson(lotterySite('/_sim/clock'), {})).status, 200)
    seedSettings(dir, kespPort, lotterySite('/lottery/2/1060'))
    program = await startProgram(process.env.ZELK_BINARY, dir)
    command = bridge(program)
    ;[events, chat] = await Promise.all([programEvents(program), chatFeed(kespPort)])
    ;({ browser, context, page } = await launchPage(chromiumPath, {
      patience: kPatience,
      pageErrors,
      viewport: { width: 1600, height: 900 },
      locale: 'zh-CN',
    }))
  })

  after(() => endRun(browser, dir))

  it('says that the address lacks its start secret, or holds another start\'s, and where the full one was printed', async () => {
    const origin = `http://127.0.0.1:${program.port}`
    for (const [hash, why] of [
      ['', '页面地址缺少启动密钥'],
      ['#token=0123456789abcdef', '页面地址的启动密钥不是程序本次启动的'],
    ]) {
      const bare = await context.newPage()
      await bare.goto(`${origin}/${hash}`)
      const notice = bare.locator('.secret-refused')
      await notice.waitFor()
      const text = await notice.innerText()
      assert.ok(text.startsWith(why), text)
      assert.ok(text.includes(`控制台打印的完整地址：${origin}/#token=`), text)
      await bare.screenshot({ path: screenshotPath(hash === '' ? 'no-secret.png' : 'wrong-secret.png') })
      // Following the notice in the same tab, only the fragment changes: the
      // page takes the secret and wakes.
      await bare.evaluate((secret) => {
        window.location.hash = `#token=${secret}`
      }, program.secret)
      await bare.locator('.overview-connection .kv-row', { hasText: '数据库' }).locator('dd', { hasText: /\.db$/ }).waitFor()
      await bare.waitForFunction(() => document.querySelector('.secret-refused') === null)
      await bare.close()
    }
    // The page opened with its secret says nothing of the kind once its
    // first load has answered (the store's path comes with it).
    await page.goto(program.url)
    await page.locator('.overview-connection .kv-row', { hasText: '数据库' }).locator('dd', { hasText: /\.db$/ }).waitFor()
    assert.equal(await page.locator('.secret-refused').count(), 0)
  })

  it('shows every bad field of a refused settings save beside the button pressed, in view, and stores nothing', async () => {
    const stored = await command('get_settings')
    await page.locator('.nav-item', { hasText: '设置' }).click()
    // Typing before the page's load of the settings has landed would be
    // overwritten by it.
    await page.waitForFunction(
      ([label, want]) => [...document.querySelectorAll('label')].some((l) => l.textContent.includes(label) && l.control?.value === want),
      ['日志保留天数', String(stored.raw_log_retention_days)],
    )
    await page.getByLabel('日志保留天数').fill('-5')
    await page.getByLabel('日志最大条数').fill('2000000')
    await page.getByLabel('Marlo 服务地址').fill('not a url')
    const saved = page.waitForResponse((r) => r.url().endsWith('/ipc/save_settings'))
    await page.getByRole('button', { name: '保存设置' }).first().click()
    assert.equal((await saved).status(), 400)

    const refusal = page.locator('.settings-refusal')
    await waitForCount(page, '.settings-refusal li', 3)
    const lines = await refusal.locator('li').allInnerTexts()
    for (const [line, field] of lines.map((l, i) => [l, ['日志保留天数', '日志最大条数', 'Marlo 服务地址'][i]])) {
      assert.ok(line.startsWith(field), `${line} names ${field}`)
    }
    assert.deepEqual(await command('get_settings'), stored)
    // Told where the operator pressed, in view; from the lower button too.
    const inView = () =>
      refusal.evaluate((el) => {
        const r = el.getBoundingClientRect()
        return r.top >= 0 && r.bottom <= window.innerHeight
      })
    assert.ok(await inView(), 'the refusal in view after the upper save')
    await page.screenshot({ path: screenshotPath('settings-refused.png') })
    const again = page.waitForResponse((r) => r.url().endsWith('/ipc/save_settings'))
    await page.getByRole('button', { name: '保存设置' }).last().click()
    assert.equal((await again).status(), 400)
    await page.locator('.settings-card', { hasText: 'Marlo 对接设置' }).locator('.settings-refusal li').nth(2).waitFor()
    await waitForCount(page, '.settings-refusal', 1)
    assert.ok(await inView(), 'the refusal in view after the lower save')
    await page.screenshot({ path: screenshotPath('settings-refused-lower.png') })
    // The run log still tells the refusal.
    await page.locator('.nav-item', { hasText: '概览' }).click()
    await page.locator('.log-line', { hasText: '日志保留天数' }).first().waitFor()
  })

  it('shows on each settled card the sums its labels name and the hedge they make, as the store holds them', async () => {
    const groups = kRooms.map((r) => ({ groupId: r.groupId, name: r.name, pic: '', members: kMembers }))
    assert.equal((await postJson(kesp('/_sim/groups'), { groups })).status, 200)
    const loggedIn = events.waitFor((e) => e.name === 'bot:state' && e.data.state === 'logged_in', 'the bot to be logged in')
    await postJson(kesp('/_sim/login'), { uid: 'bot1', nick: '小助手' })
    await command('connect_orsk', {})
    await loggedIn
    for (const room of kRooms) {
      const roomWxid = roomIdOf(room)
      await command('upsert_room', { room: newRoom(roomWxid, room.name) })
      await command('set_play_kind', { roomWxid, kind: room.kind })
      const game = await command('get_game_config', { roomWxid })
      await command('save_game_config', { config: { ...game, enabled: true } })
      for (const [uid, name] of room.bets) {
        await command('adjust_game_score', { roomWxid, playerWxid: uid, playerName: name, delta: 1000 })
      }
    }
    // A draw now settles nothing and opens the next issue in both rooms.
    const opened = chat.mark()
    assert.equal((await postJson(lotterySite('/_sim/draw'), { code: 1060 })).status, 200)
    for (const room of kRooms) {
      await chat.waitFor(sentTo(room.groupId, '开始下注'), `the round to open in ${room.name}`, opened)
    }

    for (const room of kRooms) {
      for (const [uid, name, text] of room.bets) {
        const seen = events.mark()
        const delivered = await postJson(kesp('/_sim/message'), {
          scope: 'group',
          groupId: room.groupId,
          sendUid: uid,
          sendNick: name,
          text,
          atUids: [],
        })
        assert.equal(delivered.body?.delivered, 1, JSON.stringify(delivered.body))
        await events.waitFor(logLine(`期下注：${name} ${text}`), `the bet ${text} of ${name} in ${room.name}`, seen)
      }
    }

    // First ball 3: 单 and 小 win.
    const drawn = chat.mark()
    assert.equal((await postJson(lotterySite('/_sim/draw'), { code: 1060, numbers: '3,1,2,4,5' })).status, 200)
    for (const room of kRooms) {
      await chat.waitFor(sentTo(room.groupId, '结算账单'), `the round bill in ${room.name}`, drawn)
    }

    for (const room of kRooms) {
      const [round] = await command('list_game_rounds', { roomWxid: roomIdOf(room), limit: 1 })
      const d = JSON.parse(round.detail_json)
      const words = room.kind === '混合'
        ? [['单', d.dan_total], ['双', d.shuang_total], ['小', d.small_total], ['大', d.big_total]]
        : [['单/小', d.dan_total + d.small_total], ['双/大', d.shuang_total + d.big_total]]
      const fromStore = [...words, ['对冲', d.hedge_amount]].map(([label, sum]) => `${label} ${sum.toFixed(2)}`)
      assert.deepEqual(fromStore, room.sides, round.detail_json)

      await page.locator('.nav-item', { hasText: '监控群' }).click()
      await page.locator('.room-row', { hasText: room.name }).click()
      await page.getByRole('button', { name: '进入彩票' }).click()
      await page.locator('.wb-room h1', { hasText: room.name }).waitFor()
      // The rooms' rounds share their issue: the room's own card is the one
      // with its bettors' lines (the workbench shows the room it left until
      // the new room's game has loaded).
      const card = page.locator('.round-card', { hasText: `第 ${round.round_no} 场` })
      await waitForCount(page, '.round-card .wb-table tbody tr', room.bets.length)
      for (const [, name] of room.bets) await card.locator('tbody tr td', { hasText: new RegExp(`^${name}$`) }).waitFor()
      const figures = await card.locator('.round-figures span').allInnerTexts()
      assert.deepEqual(figures.slice(0, room.sides.length), room.sides, figures.join(' · '))
      if (room.head) assert.equal(await card.locator('.round-result').innerText(), room.head)
      await card.screenshot({ path: screenshotPath(`settled-card-${room.groupId}.png`) })
      await page.getByRole('button', { name: '返回群列表' }).click()
    }
    assert.deepEqual(pageErrors, [])
  })
})
