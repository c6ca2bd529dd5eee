// What the operator is told, at the smallest screen the page is made for
// (1280×800), in Debian's Chromium against the built program and both
// stand-ins on free loopback ports with a temporary data folder: nothing on
// the overview and the workbench overlaps or breaks a word, the lead the
// workbench shows is the program's own, a client that logs out shows one
// state with the login one click away, and a failing lottery site is said on
// the workbench. Run by CTest with the variables of screens.browser.mjs.
// The steps build on one another, so they run in order.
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
  startProgram,
  startStandIns,
} from './programs.mjs'

const chromiumPath = browserOrSkip(['ZELK_BINARY', 'ZELK_SEED_SETTINGS', 'KESP_DIR', 'LOTTERY_SIM'])

// Long enough that no draw and no lock comes while the test looks.
const kDrawIntervalSec = 3600
const kSpacingMs = 20 * 60 * 1000
const kLottery = 1060 // a lottery of five balls
// Added to every issue the lottery stand-in answers: its issues count the
// hours since 1970, six digits, the sites' have eight.
const kIssueOffset = 29_000_000
const kOwnLead = { groupId: 'g1', name: '自带封盘群', lead: 15 }
const kPlain = { groupId: 'g2', name: '默认封盘群' }
const kMembers = [{ uid: 'u1', groupNick: '阿明', nick: 'Ming', inviterUid: '', inviterNick: '', icon: '' }]

// Every pair of boxes that intersect, among the pieces of each row of every
// draw table on the page: the text of a cell, each ball, each badge; and
// each piece that leaves its cell, and each date that wraps. Answers the
// faults found, as text, and the number of rows looked at.
function drawTableFaults(page) {
  return page.evaluate(() => {
    const faults = []
    const boxOf = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom })
    const meets = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5
    const textRects = (el) => {
      const range = document.createRange()
      range.selectNodeContents(el)
      return [...range.getClientRects()].filter((r) => r.width > 0)
    }
    const lines = (rects) => new Set(rects.map((r) => Math.round(r.top))).size
    let rows = 0
    for (const row of document.querySelectorAll('.draw-table tr')) {
      rows += 1
      const pieces = []
      for (const [column, cell] of [...row.cells].entries()) {
        const cellBox = cell.getBoundingClientRect()
        const parts = cell.querySelectorAll('.ball, .badge')
        const rects = parts.length > 0 ? [...parts].map((p) => p.getBoundingClientRect()) : textRects(cell)
        if (parts.length === 0 && lines(rects) > 1) faults.push(`row ${rows} column ${column}: "${cell.textContent}" wraps`)
        for (const r of rects) {
          if (r.left < cellBox.left - 0.5 || r.right > cellBox.right + 0.5) {
            faults.push(`row ${rows} column ${column}: "${cell.textContent}" leaves its cell`)
          }
          pieces.push({ column, box: boxOf(r), text: cell.textContent })
        }
      }
      for (let i = 0; i < pieces.length; i++) {
        for (let j = i + 1; j < pieces.length; j++) {
          if (meets(pieces[i].box, pieces[j].box)) {
            faults.push(`row ${rows}: "${pieces[i].text}" (column ${pieces[i].column}) meets "${pieces[j].text}" (column ${pieces[j].column})`)
          }
        }
      }
    }
    return { faults, rows }
  })
}

// The boxes of `selector` that intersect each other.
function boxFaults(page, selector) {
  return page.evaluate((selector) => {
    const boxes = [...document.querySelectorAll(selector)].map((el) => ({ el, r: el.getBoundingClientRect() }))
    const faults = []
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const [a, b] = [boxes[i].r, boxes[j].r]
        if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5) {
          faults.push(`${boxes[i].el.className} meets ${boxes[j].el.className}`)
        }
      }
    }
    return faults
  }, selector)
}

// The figures among `selector` whose value takes more than one line.
function wrappedFigures(page, selector) {
  return page.evaluate((selector) => {
    const out = []
    for (const value of document.querySelectorAll(selector)) {
      const range = document.createRange()
      range.selectNodeContents(value)
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)))
      if (tops.size > 1) out.push(value.textContent)
    }
    return out
  }, selector)
}

// The texts among `selector` that are not shown whole: a piece of the text
// that reaches past the left or right side of its own box or of a box
// around it that clips (overflow other than visible). Answers each such
// text with the box that cuts it.
function cutTexts(page, selector) {
  return page.evaluate((selector) => {
    const out = []
    for (const el of document.querySelectorAll(selector)) {
      const rects = []
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT)
      for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
        const range = document.createRange()
        range.selectNodeContents(node)
        rects.push(...[...range.getClientRects()].filter((r) => r.width > 0))
      }
      const boxes = [el]
      for (let p = el.parentElement; p !== null && p !== document.body; p = p.parentElement) {
        if (getComputedStyle(p).overflowX !== 'visible') boxes.push(p)
      }
      for (const box of boxes) {
        const b = box.getBoundingClientRect()
        if (rects.some((r) => r.left < b.left - 0.5 || r.right > b.right + 0.5)) {
          out.push(`"${el.textContent}" cut by ${box.className || box.tagName}`)
          break
        }
      }
    }
    return out
  }, selector)
}

// The pieces of a " · "-joined line (the bill summary) that break over two
// lines.
function brokenPieces(page, selector) {
  return page.evaluate((selector) => {
    const out = []
    for (const piece of document.querySelectorAll(`${selector} .nowrap`)) {
      const range = document.createRange()
      range.selectNodeContents(piece)
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)))
      if (tops.size > 1) out.push(piece.textContent)
    }
    return out
  }, selector)
}

// The draws of the draw tables on the page whose numbers take more than one
// row, by their issue.
function wrappedBalls(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.draw-table tbody tr')]
      .filter((row) => new Set([...row.querySelectorAll('.ball')].map((b) => Math.round(b.getBoundingClientRect().top))).size > 1)
      .map((row) => row.cells[0].textContent),
  )
}

describe('what the operator is told', { timeout: 900_000 }, () => {
  reportFailedSteps()
  let dir, kespPort, lotteryBase, program, command, events, chat, browser, page
  const pageErrors = []

  const kesp = (p) => `http://127.0.0.1:${kespPort}${p}`
  const lotterySite = (p) => `${lotteryBase}${p}`
  const nav = (label) => page.locator('.nav-item', { hasText: label }).click()

  const openWorkbench = async (group) => {
    await nav('监控群')
    await page.locator('.room-row', { hasText: group.name }).click()
    await page.getByRole('button', { name: '进入彩票' }).click()
    await page.locator('.wb-room h1', { hasText: group.name }).waitFor()
  }

  before(async () => {
    dir = dataFolder('zelk-operator-')
    ;({ kespPort, lotteryBase } = await startStandIns(dir, { drawIntervalSec: kDrawIntervalSec }))
    // Two draws twenty minutes apart, the newer twenty minutes ago, then one
    // now: the program reads the next draw from the newest gaps, so the round
    // this one opens stays open for the whole run, whatever the time of day.
    const realNow = Date.now()
    for (const ago of [2 * kSpacingMs, kSpacingMs]) {
      assert.equal((await post(lotterySite('/_sim/clock'), { now: realNow - ago })).status, 200)
      assert.equal((await post(lotterySite('/_sim/draw'), { code: kLottery })).status, 200)
    }
    assert.equal((await post(lotterySite('/_sim/clock'), {})).status, 200)
    assert.equal((await post(lotterySite('/_sim/draw'), { code: kLottery })).status, 200)
    // Issues of eight digits, as the sites number them: the longest figures
    // the overview and the workbench show.
    assert.equal((await post(lotterySite('/_sim/renumber'), { code: kLottery, by: kIssueOffset })).status, 200)
    const groups = await post(kesp('/_sim/groups'), {
      groups: [kOwnLead, kPlain].map((g) => ({ groupId: g.groupId, name: g.name, pic: '', members: kMembers })),
    })
    assert.equal(groups.status, 200)
    seedSettings(dir, kespPort, lotterySite(`/lottery/2/${kLottery}`))
    program = await startProgram(process.env.ZELK_BINARY, dir)
    command = bridge(program)
    ;[events, chat] = await Promise.all([programEvents(program), chatFeed(kespPort)])
    for (const g of [kOwnLead, kPlain]) await command('upsert_room', { room: newRoom(`R:${g.groupId}`, g.name) })
    await command('save_game_config', {
      config: { ...(await command('get_game_config', { roomWxid: 'R:g1' })), lock_before_sec: kOwnLead.lead },
    })
    ;({ browser, page } = await launchPage(chromiumPath, {
      patience: kPatience,
      pageErrors,
      viewport: { width: 1280, height: 800 },
      locale: 'zh-CN',
    }))
    page.on('dialog', (d) => void d.dismiss())
    await page.goto(program.url)
  })

  after(() => endRun(browser, dir))

  it('overview at 1280×800: logged in, five-ball draws, nothing overlaps', async () => {
    await page.getByRole('button', { name: '连接 Marlo' }).click()
    const seen = events.mark()
    assert.equal((await post(kesp('/_sim/login'), { uid: 'bot1', nick: '小助手' })).status, 200)
    await events.waitFor((e) => e.name === 'bot:state' && e.data.connected === true, 'the bot to be logged in', seen)
    await page.locator('.overview-connection .status-pill', { hasText: '已连接 Marlo' }).waitFor()
    await page.locator('.draw-table tbody tr').nth(4).waitFor()
    assert.equal(await page.locator('.draw-table tbody tr').first().locator('.ball').count(), 5)

    const table = await drawTableFaults(page)
    assert.ok(table.rows > 5)
    assert.deepEqual(table.faults, [])
    assert.deepEqual(await wrappedBalls(page), [], 'five numbers on one row per draw')
    assert.deepEqual(await boxFaults(page, '.overview-grid > *'), [])
    assert.deepEqual(await boxFaults(page, '.overview-draw .figure'), [])
    assert.deepEqual(await wrappedFigures(page, '.overview-draw .figure-value'), [])

    // Every figure and issue number whole, and the issues the program's.
    const state = await command('get_lottery_state')
    assert.ok(state.pre_draw_issue >= 10_000_000 && state.draw_issue < 100_000_000, JSON.stringify(state))
    const figure = (label) => page.locator('.overview-draw .figure', { has: page.locator('.figure-label', { hasText: label }) })
    await figure('当前期').locator('.figure-value', { hasText: String(state.draw_issue) }).waitFor()
    assert.equal(await figure('上期').locator('.figure-value').innerText(), String(state.pre_draw_issue))
    assert.equal(await figure('当前期').locator('.figure-value').innerText(), String(state.draw_issue))
    assert.equal(await page.locator('.draw-table tbody tr').first().locator('td').first().innerText(), String(state.pre_draw_issue))
    assert.deepEqual(await cutTexts(page, '.overview-draw .figure-value, .overview-grid .kpi-value, .draw-table td'), [])
    await page.screenshot({ path: screenshotPath('operator-overview-1280.png'), fullPage: true })
  })

  it('workbench at 1280×800: the lead of each room is the one it locks at, nothing overlaps', async () => {
    for (const [group, want] of [
      [kOwnLead, kOwnLead.lead],
      [kPlain, 40],
    ]) {
      await openWorkbench(group)
      const lead = await command('get_lottery_lock_sec', { code: kLottery, roomWxid: `R:${group.groupId}` })
      assert.equal(lead, want)
      await page.locator('.wb-panel .hint', { hasText: `开奖前 ${lead}s 封盘` }).waitFor()
      await page.locator('.draw-table tbody tr').nth(4).waitFor()
      const table = await drawTableFaults(page)
      assert.deepEqual(table.faults, [])
      assert.deepEqual(await wrappedBalls(page), [], 'five numbers on one row per draw')
      assert.deepEqual(await boxFaults(page, '.wb-columns > *'), [])
      assert.deepEqual(await boxFaults(page, '.wb-draw .figure'), [])
      assert.deepEqual(await wrappedFigures(page, '.wb-draw .figure-value'), [])

      const { draw_issue: issue } = await command('get_lottery_state')
      await page.locator('.wb-heading', { hasText: `第 ${issue} 期` }).waitFor()
      await page.locator('.wb-side .card-title', { hasText: `第 ${issue} 期下注` }).waitFor()
      assert.deepEqual(
        await cutTexts(page, '.wb-heading, .wb-draw .figure-value, .summary-value, .wb-side .card-title, .wb-side .card-note, .draw-table td'),
        [],
      )
      await page.getByRole('button', { name: '返回群列表' }).click()
    }
    await openWorkbench(kOwnLead)
    await page.screenshot({ path: screenshotPath('operator-workbench-1280.png'), fullPage: true })
  })

  it('bill page at 1280×800: the summary breaks between its figures only', async () => {
    await page.getByRole('button', { name: '查看账单' }).click()
    await page.locator('.bill-summary .nowrap').first().waitFor()
    assert.deepEqual(await brokenPieces(page, '.bill-summary'), [])
    await page.getByRole('button', { name: '返回游戏' }).click()
    await page.locator('.wb-room h1', { hasText: kOwnLead.name }).waitFor()
  })

  it('a mixed room with 大, 小, 单 and 双 open: its hint and sums name each direction', async () => {
    const roomWxid = `R:${kPlain.groupId}`
    await command('set_play_kind', { roomWxid, kind: '混合' })
    await command('refresh_game_members', { roomWxid })
    await command('adjust_game_score', { roomWxid, playerWxid: 'u1', playerName: '阿明', delta: 1000 })
    const config = await command('get_game_config', { roomWxid })
    await command('save_game_config', { config: { ...config, enabled: true, bet_min: 0 } })
    // The round flow gives a started game its issue on its next turn, which
    // each read of the lottery ("lottery:draw") runs.
    for (;;) {
      const seen = events.mark()
      if ((await command('get_game_config', { roomWxid })).current_issue > 0) break
      await events.waitFor((e) => e.name === 'lottery:draw', 'a turn of the round flow', seen)
    }
    for (const text of ['大100', '小100', '单100', '双100']) {
      const betSeen = events.mark()
      const replySeen = chat.mark()
      const sent = await post(kesp('/_sim/message'), {
        scope: 'group',
        groupId: kPlain.groupId,
        sendUid: 'u1',
        sendNick: '阿明',
        text,
        atUids: [],
      })
      assert.equal(sent.body?.delivered, 1)
      // A stored bet gets no answer in the group, a refused one does.
      const stored = events.waitFor(logLine(`期下注：阿明 ${text}`), `the bet ${text} to be stored`, betSeen)
      const refused = chat.waitFor((e) => e.name === 'sent' && e.data.atUid === 'u1', 'an answer to 阿明', replySeen)
      refused.catch(() => {})
      await Promise.race([
        stored,
        refused.then((e) => {
          throw new Error(`the bet ${text} was answered: ${e.data.text}`)
        }),
      ])
    }

    await page.getByRole('button', { name: '返回群列表' }).click()
    await openWorkbench(kPlain)
    await page.locator('.wb-panel .hint', { hasText: '支持「单100」「100单」（双、大、小同理）' }).waitFor()
    await page
      .locator('.wb-side .card-note', { hasText: '单 100.00 · 双 100.00 · 小 100.00 · 大 100.00 · 合计 400.00' })
      .waitFor()
    const panels = page.locator('.live-summary.mixed .summary-panel')
    for (const [n, words] of [
      [0, ['单', '双']],
      [1, ['小', '大']],
    ]) {
      for (const word of words) {
        const cell = panels.nth(n).locator('.summary-cell', { has: page.locator('.summary-label', { hasText: word }) })
        assert.equal(await cell.locator('.summary-value').innerText(), '100')
      }
    }
    assert.deepEqual(await cutTexts(page, '.summary-value, .wb-side .card-title, .wb-side .card-note'), [])
    await page.screenshot({ path: screenshotPath('operator-mixed-1280.png'), fullPage: true })
    await command('save_game_config', { config: { ...(await command('get_game_config', { roomWxid })), enabled: false } })
  })

  it('a failing lottery site is said on the workbench', async () => {
    const armed = await post(lotterySite('/_sim/fault'), { path: '/api/ssc', status: 500, count: 100000 })
    assert.equal(armed.status, 200)
    // Said at the first failing turn of the loop, whose failure line the page
    // hears at once; since the last draw the program took.
    await events.waitFor((e) => e.name === 'bot:log' && String(e.data.msg).startsWith('拉取开奖失败'), 'a failing turn')
    const outage = page.locator('.wb-outage')
    await outage.waitFor()
    const state = await command('get_lottery_state')
    await outage.getByText(`开奖未更新：自 ${state.server_time} 起拉取开奖失败`, { exact: true }).waitFor()
    await page.screenshot({ path: screenshotPath('operator-outage-1280.png') })
  })

  it("the chat stand-in's page sends a mention of a member", async () => {
    const chat = await page.context().newPage()
    await chat.goto(kesp('/'))
    await chat.locator('#group').selectOption('g1')
    await chat.locator('#mention').selectOption('u1')
    const seen = events.mark()
    await chat.locator('#text').fill('上100')
    await chat.locator('#text').press('Enter')
    // Stored data changes for other reasons too: look after each change.
    let logged = []
    for (let since = seen; logged.length === 0; ) {
      await events.waitFor((e) => e.name === 'data:changed', 'the group message to be stored', since)
      since = events.mark()
      logged = await command('list_raw_message_logs', { roomWxid: 'R:g1', onlyGroup: true, limit: 1 })
    }
    await chat.close()
    assert.equal(logged[0].text_content, '@阿明 上100')
    assert.deepEqual(JSON.parse(logged[0].raw_json).at_list, ['u1'])
  })

  it('a logout at the chat client: side bar and card agree, the login one click away', async () => {
    await page.getByRole('button', { name: '返回群列表' }).click()
    await nav('概览')
    const seen = events.mark()
    assert.equal((await post(kesp('/_sim/logout'), {})).status, 200)
    await events.waitFor((e) => e.name === 'bot:state' && e.data.connected === false, 'the bot to be logged out', seen)
    // One state: no longer "logged_in", and the account it waits for kept.
    const state = await command('get_state')
    assert.deepEqual([state.state, state.connected, state.logged_in_wxid !== ''], ['listening', false, true])

    await page.locator('.status-box .status-label', { hasText: '等待 Marlo 登录' }).waitFor()
    await page.locator('.overview-connection .status-pill.warn', { hasText: '连接中 / 等待 Marlo 登录' }).waitFor()
    assert.equal(await page.locator('.status-box .dot.warn').count(), 1)
    await page.getByRole('button', { name: '连接 Marlo' }).click()
    const dialog = page.getByRole('dialog', { name: '扫码登录 Marlo' })
    await dialog.getByText('请用 Marlo 手机 App 扫码').waitFor()
    assert.deepEqual(pageErrors, [])
  })
})
