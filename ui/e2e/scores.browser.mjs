// The players grid, the score records, their dialogs, the agent dialog and
// the bill page in Debian's Chromium, against the built program
// (`zelk --headless`), the chat client stand-in and the lottery site
// stand-in, all on loopback with a temporary data folder. A real round is
// bet through the chat stand-in and settled by a draw of the lottery
// stand-in. Run by CTest with:
//   ZELK_BINARY, ZELK_SEED_SETTINGS, KESP_DIR, LOTTERY_SIM (its server.js),
//   ZELK_SCREENSHOT_DIR, CHROMIUM (default /usr/bin/chromium)
import assert from 'node:assert/strict'
import { readdirSync, statSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { browserOrSkip, launchPage, screenshotPath, waitForCount, watchForText } from './browser.mjs'
import {
  bridge,
  chatFeed,
  dataFolder,
  endRun,
  getJson,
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

const kTimeZone = 'Asia/Shanghai'
// An hour between draws: nothing locks or draws by itself while the test runs.
const kDrawIntervalSec = 3600
// How far apart the draws made before the program starts are.
const kSpacingMs = 20 * 60 * 1000
const kRoom = 'R:g1'
const kMembers = [
  { uid: 'a1', groupNick: 'Boss', nick: 'Boss', inviterUid: '', inviterNick: '', icon: '' },
  { uid: 'u1', groupNick: 'Ann', nick: 'Ann', inviterUid: 'a1', inviterNick: 'Boss', icon: '' },
  { uid: 'u2', groupNick: 'Bob', nick: 'Bob', inviterUid: 'a1', inviterNick: 'Boss', icon: '' },
  { uid: 'c1', groupNick: 'Cara', nick: 'Cara', inviterUid: 'a1', inviterNick: 'Boss', icon: '' },
  { uid: 'd1', groupNick: 'Dan', nick: 'Dan', inviterUid: 'c1', inviterNick: 'Cara', icon: '' },
]

// Files below `dir` whose name ends in `ext`.
function filesEnding(dir, ext) {
  const out = []
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name.endsWith(ext)) out.push(path.join(entry.parentPath ?? entry.path, entry.name))
  }
  return out
}

describe('players, scores and bills', { timeout: 900_000 }, () => {
  reportFailedSteps()
  let dir, kespPort, lotteryBase, program, command, events, chat, browser, page
  const pageErrors = []

  const kesp = (p) => `http://127.0.0.1:${kespPort}${p}`
  const status = (text) => page.locator('.wb-status', { hasText: text }).waitFor()
  const row = (name) =>
    page.locator('.players-table tbody tr', { has: page.locator('.member-name', { hasText: new RegExp(`^${name}$`) }) })
  const cell = (name, column) => row(name).locator('td').nth(column)
  const dialog = (title) => page.getByRole('dialog', { name: title })
  const menuItem = (label) => page.getByRole('menuitem').filter({ hasText: new RegExp(`^${label}$`) })
  const openMenu = (name) => row(name).getByRole('button', { name: `${name} 的更多操作` }).click()
  const chooseFromMenu = async (name, label) => {
    await openMenu(name)
    await menuItem(label).click()
  }
  // Answers the next modal dialog of the page (confirm, prompt, alert):
  // true accepts, false dismisses, a text is typed into a prompt.
  const nextDialog = (answer = true) =>
    new Promise((resolve) => {
      page.once('dialog', async (d) => {
        const seen = { type: d.type(), message: d.message(), preset: d.defaultValue() }
        if (answer === false) await d.dismiss()
        else await d.accept(typeof answer === 'string' ? answer : undefined)
        resolve(seen)
      })
    })
  // The action bar's "关闭" (the head's close icon has the same name).
  const closeDialog = (box) => box.locator('.modal-actions').getByRole('button', { name: '关闭' }).click()
  const sent = async () => (await getJson(kesp('/_sim/sent'))).sent
  const shot = (name) => page.screenshot({ path: screenshotPath(name) })
  const shotOf = (locator, name) => locator.screenshot({ path: screenshotPath(name) })

  before(async () => {
    dir = dataFolder('zelk-scores-')
    const env = { TZ: kTimeZone }
    ;({ kespPort, lotteryBase } = await startStandIns(dir, { drawIntervalSec: kDrawIntervalSec, env }))
    // Two draws twenty minutes apart, the newer twenty minutes ago, and the
    // next one an hour after it: the history keeps a cadence (the program
    // reads the next draw from the newest gaps), and the draw that opens the
    // first round comes twenty minutes after the last, so that round stays
    // open for the whole run.
    const realNow = Date.now()
    for (const ago of [2 * kSpacingMs, kSpacingMs]) {
      assert.equal((await postJson(`${lotteryBase}/_sim/clock`, { now: realNow - ago })).status, 200)
      assert.equal((await postJson(`${lotteryBase}/_sim/draw`, { code: 1060 })).status, 200)
    }
    assert.equal((await postJson(`${lotteryBase}/_sim/clock`, {})).status, 200)
    seedSettings(dir, kespPort, `${lotteryBase}/lottery/2/1060`)
    program = await startProgram(process.env.ZELK_BINARY, dir, env)
    command = bridge(program)
    ;[events, chat] = await Promise.all([programEvents(program), chatFeed(kespPort)])

    await postJson(kesp('/_sim/groups'), { groups: [{ groupId: 'g1', name: '测试群', pic: '', members: kMembers }] })
    const loggedIn = events.waitFor((e) => e.name === 'bot:state' && e.data.state === 'logged_in', 'the bot to be logged in')
    await postJson(kesp('/_sim/login'), { uid: 'bot1', nick: '小助手' })
    await command('connect_orsk', {})
    await loggedIn
    await command('upsert_room', { room: newRoom(kRoom, '测试群') })

    // The game runs; a draw now settles nothing and opens the next issue.
    const game = await command('get_game_config', { roomWxid: kRoom })
    await command('save_game_config', { config: { ...game, enabled: true } })
    const drawSeen = chat.mark()
    assert.equal((await postJson(`${lotteryBase}/_sim/draw`, { code: 1060 })).status, 200)
    await chat.waitFor(sentTo('g1', '开始下注'), 'the first round to open in the group', drawSeen)

    let context
    ;({ browser, context, page } = await launchPage(chromiumPath, {
      patience: kPatience,
      pageErrors,
      viewport: { width: 1600, height: 900 },
      locale: 'zh-CN',
      timezoneId: kTimeZone,
    }))
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: `http://127.0.0.1:${program.port}` })
  })

  after(() => endRun(browser, dir))

  it('lists the members with their superiors once they are fetched', async () => {
    await page.goto(program.url)
    await page.locator('aside.sidebar').getByText('机器人已登录').waitFor()
    await page.locator('.nav-item', { hasText: '监控群' }).click()
    await page.getByText('测试群').first().click()
    await page.getByRole('button', { name: '进入彩票' }).click()
    await page.getByText('暂无玩家（下注或刷新成员后出现）').waitFor()

    await page.getByRole('button', { name: '刷新成员' }).click()
    await row('Dan').waitFor()
    await waitForCount(page, '.players-table tbody tr', kMembers.length)
    await row('Ann').getByText('属 Boss').waitFor()
    await row('Ann').getByText('ID: u1').waitFor()
    assert.deepEqual(await cell('Ann', 1).textContent(), '0.00')

    await page.getByPlaceholder('搜索昵称').fill('  DA  ')
    await row('Ann').waitFor({ state: 'detached' })
    await waitForCount(page, '.players-table tbody tr', 1)
    await page.getByPlaceholder('搜索昵称').fill('nobody')
    await page.getByText('没有匹配成员').waitFor()
    await page.getByPlaceholder('搜索昵称').fill('')
    await row('Ann').waitFor()
  })

  it('copies a member id and shows the mark for a moment', async () => {
    const marked = await watchForText(page, '已复制✓', kPatience)
    await row('Bob').getByText('ID: u2').click()
    await marked()
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'u2')
    await row('Bob').getByText('ID: u2').waitFor()
  })

  it('sets and clears roles from the row menu', async () => {
    await chooseFromMenu('Boss', '设为超级管理员')
    await status('Boss 已设为超级管理员')
    await row('Boss').locator('.tag', { hasText: /^超$/ }).waitFor()
    await chooseFromMenu('Cara', '设为管理员')
    await status('Cara 已设为管理员')
    await row('Cara').locator('.tag', { hasText: /^管$/ }).waitFor()

    await chooseFromMenu('Dan', '设为总管')
    await row('Dan').locator('.tag', { hasText: /^总$/ }).waitFor()
    await openMenu('Dan')
    await menuItem('取消总管').waitFor()
    await shot('players-menu.png')
    await menuItem('取消总管').click()
    await status('Dan 已取消总管')
    await row('Dan').locator('.tag').waitFor({ state: 'detached' })
  })

  it('bans betting after a confirmation and lifts it without one', async () => {
    const asked = nextDialog(false)
    await chooseFromMenu('Bob', '限制下注')
    assert.equal((await asked).message, '限制「Bob」下注？\n\n限制后他发的注一律不接单，但上下分、查账、结算都照常。')
    assert.equal(await row('Bob').locator('.tag').count(), 0)

    const accepted = nextDialog(true)
    await chooseFromMenu('Bob', '限制下注')
    await accepted
    await status('Bob 已限制下注')
    await row('Bob').locator('.tag.danger', { hasText: '禁投' }).waitFor()
    await chooseFromMenu('Bob', '解除下注限制')
    await status('Bob 已解除下注限制')
    await row('Bob').locator('.tag').waitFor({ state: 'detached' })

    await chooseFromMenu('Bob', '设为水军')
    await status('Bob 已设为水军（流水不计入后台账单）')
    await row('Bob').locator('.tag.warning', { hasText: '水' }).waitFor()
    await chooseFromMenu('Bob', '取消水军')
    await status('Bob 已取消水军')
    await row('Bob').locator('.tag').waitFor({ state: 'detached' })
  })

  it('binds a superior through the prompt', async () => {
    const asked = nextDialog('c1')
    await chooseFromMenu('Ann', '上级：Boss（改/解绑）')
    assert.deepEqual(await asked, { type: 'prompt', message: '当前上级：Boss\n\n输入上级(管理)的 UID，留空 = 解绑：', preset: 'a1' })
    await status('已绑定上级：Cara')
    await row('Ann').getByText('属 Cara').waitFor()

    const back = nextDialog(' a1 ')
    await chooseFromMenu('Ann', '上级：Cara（改/解绑）')
    await back
    await status('已绑定上级：Boss')
    await row('Ann').getByText('属 Boss').waitFor()
  })

  it('moves points with the score dialog and tells the group', async () => {
    const moves = [
      ['Ann', '0.00', '1000', 'Ann 上分 1000', '1000.00'],
      ['Bob', '0.00', '500', 'Bob 上分 500', '500.00'],
      ['Bob', '500.00', '-50', 'Bob 下分 50', '450.00'],
    ]
    for (const [name, before, amount, text, after] of moves) {
      await row(name).getByRole('button', { name: '分', exact: true }).click()
      const box = dialog('上下分')
      await box.getByText(`当前积分：${before}`).waitFor()
      await box.getByRole('spinbutton').fill(amount)
      if (amount === '-50') await shotOf(box, 'score-dialog.png')
      await box.getByRole('button', { name: '确认' }).click()
      await status(text)
      await cell(name, 1).getByText(after, { exact: true }).waitFor()
    }
    await cell('Ann', 2).getByText('1000.00').waitFor()

    // A field that holds no number leaves the dialog open and moves nothing.
    const box = dialog('上下分')
    await row('Ann').getByRole('button', { name: '分', exact: true }).click()
    await box.getByRole('spinbutton').fill('')
    await box.getByRole('spinbutton').pressSequentially('e')
    await box.getByRole('button', { name: '确认' }).click()
    await box.getByRole('button', { name: '取消' }).click()
    await box.waitFor({ state: 'detached' })
    await status('Bob 下分 50')

    // The group hears of each move in turn; the last one ends the list.
    await chat.waitFor(sentTo('g1', '已下50 分，余额 450'), 'the notice of the last move in the group')
    const notices = (await sent()).filter((m) => m.target === 'g1' && /已[上下]\d+ 分/.test(m.text)).map((m) => m.text)
    assert.deepEqual(notices, ['@Ann 已上1000 分，余额 1000', '@Bob 已上500 分，余额 500', '@Bob 已下50 分，余额 450'])
  })

  it('shows a player’s open bets and their results after the draw', async () => {
    await page.getByRole('button', { name: '停止游戏' }).waitFor()
    let issue = 0
    for (const [uid, nick, text] of [
      ['u1', 'Ann', '单200'],
      ['u2', 'Bob', '双200'],
    ]) {
      const seen = events.mark()
      const delivered = await postJson(kesp('/_sim/message'), { scope: 'group', groupId: 'g1', sendUid: uid, sendNick: nick, text, atUids: [] })
      assert.equal(delivered.status, 200)
      const placed = await events.waitFor(logLine(`期下注：${nick} ${text}`), `the bet ${text} of ${nick} to be stored`, seen)
      issue = Number(/第(\d+)期下注/.exec(placed.data.msg)[1])
    }
    await cell('Ann', 1).getByText('800.00', { exact: true }).waitFor()

    await chooseFromMenu('Ann', '下注记录')
    const records = dialog('下注记录')
    await records.getByText('待开奖').waitFor()
    await records.getByText('当前积分：800.00 · 共 1 笔 · 总下注 200.00 · 净输赢 0.00').waitFor()
    await records.locator('.badge.dan', { hasText: '单' }).waitFor()
    await shotOf(records, 'bet-records-open.png')
    await closeDialog(records)

    const drawSeen = chat.mark()
    const drawn = await postJson(`${lotteryBase}/_sim/draw`, { code: 1060, numbers: '3,1,4,1,5' })
    assert.equal(drawn.status, 200)
    // The only round with bets: its bill is the first one.
    await chat.waitFor(sentTo('g1', '结算账单'), `the bill of round ${issue} in the group`, drawSeen)
    await cell('Ann', 6).getByText('1', { exact: true }).waitFor()
    await chooseFromMenu('Ann', '下注记录')
    await records.getByText('待开奖').waitFor({ state: 'detached' })
    await records.locator('tbody tr').first().locator('td').nth(3).getByText(/^\+\d+\.\d\d$/).waitFor()
    await shotOf(records, 'bet-records.png')
    await closeDialog(records)
  })

  it('filters the score records by date and operator and shows the back-office totals', async () => {
    const panel = page.locator('.wb-score-records')
    await panel.locator('.totals-cell', { hasText: '超管总上分' }).getByText('1500.00').waitFor()
    await panel.locator('.totals-cell', { hasText: '超管总下分' }).getByText('50.00').waitFor()
    await panel.locator('.totals-cell', { hasText: '差额' }).getByText('+1450.00').waitFor()
    await panel.locator('tbody tr').nth(2).waitFor()
    assert.equal(await panel.locator('tbody tr').count(), 3)
    await panel.getByText('查看后台或管理员给玩家上下分的流水 · 全部日期').waitFor()
    await panel.scrollIntoViewIfNeeded()
    await shotOf(panel, 'score-records.png')

    await panel.getByLabel('按操作人筛选').selectOption('c1')
    await panel.getByText('暂无上下分记录').waitFor()
    await panel.getByLabel('按操作人筛选').selectOption('super_admin')
    await panel.locator('tbody tr').nth(2).waitFor()

    await panel.getByLabel('按时间筛选').selectOption('range')
    await panel.getByText(/查看后台或管理员给玩家上下分的流水 · \d{4}-\d\d-\d\d 00:00 ~ 现在/).waitFor()
    await panel.locator('tbody tr').nth(2).waitFor()
    await panel.getByLabel('开始时间').fill('2099-01-01T00:00')
    await panel.getByText('暂无上下分记录').waitFor()
    await panel.locator('.totals-cell', { hasText: '超管总上分' }).getByText('0.00').waitFor()
    await panel.getByRole('button', { name: '清空该时段' }).waitFor()
    await panel.getByLabel('按时间筛选').selectOption('all')
    await panel.getByLabel('按操作人筛选').selectOption('')
    await panel.locator('tbody tr').nth(2).waitFor()
  })

  it('opens the score log of a player and of an admin', async () => {
    await row('Bob').getByRole('button', { name: '记录' }).click()
    const log = dialog('上下分记录')
    await log.getByText('当前积分：250.00 · 上分 500.00 · 下分 50.00 · 全部日期').waitFor()
    await log.locator('tbody tr').nth(1).waitFor()
    assert.equal(await log.locator('tbody tr').count(), 2)
    await shotOf(log, 'score-log.png')
    await closeDialog(log)

    await chooseFromMenu('Cara', 'TA给别人的明细')
    const given = dialog('管理上下分明细（TA给别人）')
    await given.getByText('该管理给别人上下分共 0 笔 · 上分 0.00 · 下分 0.00 · 全部日期').waitFor()
    await given.getByText('该管理暂无上下分记录').waitFor()
    await closeDialog(given)
  })

  it('opens the permanent history', async () => {
    await page.getByRole('button', { name: '历史记录' }).click()
    const history = dialog('历史记录（永久保存）')
    await history.getByRole('tab', { name: /^每个号的历史汇总（\d+）$/ }).waitFor()
    await history.getByRole('tab', { name: '上下分流水（3）' }).waitFor()
    await history.getByRole('tab', { name: '输赢流水（2）' }).waitFor()
    await history.locator('tbody tr', { hasText: 'Ann' }).waitFor()
    await shotOf(history, 'history-summary.png')
    await history.getByRole('tab', { name: '输赢流水（2）' }).click()
    await history.locator('.badge', { hasText: /^(赢|输)$/ }).first().waitFor()
    await history.getByPlaceholder('按昵称 / ID 筛选').fill('BOB')
    await history.locator('tbody tr').first().waitFor()
    assert.equal(await history.locator('tbody tr').count(), 1)
    await shotOf(history, 'history-wins.png')
    await history.getByRole('tab', { name: '上下分流水（3）' }).click()
    await history.locator('tbody tr').nth(1).waitFor()
    await closeDialog(history)
  })

  it('shows a super admin’s downline by branch and copies it', async () => {
    await row('Boss').getByRole('button', { name: '名下' }).click()
    const agent = dialog('代理名下 · Boss')
    await agent.getByText(/^本人余额 0\.00 · 名下 3 人 · 全部日期$/).waitFor()
    for (const name of ['Ann', 'Bob', 'Cara']) await agent.locator('tbody tr', { hasText: name }).first().waitFor()
    await agent.locator('tbody tr', { hasText: 'Ann' }).getByRole('button', { name: '明细 0' }).click()
    await agent.getByText('该时间段内没有记录').waitFor()
    await agent.getByRole('button', { name: '收起' }).click()
    await agent.getByPlaceholder('搜索名下玩家').fill('bo')
    await agent.getByText(/· 名下 1 人 ·/).waitFor()
    await agent.getByPlaceholder('搜索名下玩家').fill('')
    await shotOf(agent, 'agent-members.png')

    await agent.getByRole('tab', { name: '账单' }).click()
    await agent.getByText(/^旗下 2 个管理 · 共 2 人（当天有流水）/).waitFor()
    const tipped = await watchForText(page, '已复制（按管理分组），可粘贴到 Excel', kPatience)
    await agent.getByRole('button', { name: '复制到Excel' }).click()
    await tipped()
    // The downline with turnover, one branch per direct member, in tree order.
    assert.deepEqual((await page.evaluate(() => navigator.clipboard.readText())).split('\n'), [
      '管理\t昵称\t余额\t上分\t下分\t流水\t输赢',
      'Ann\tAnn\t1190.00\t1000.00\t0.00\t200.00\t190.00',
      'Ann 小计\t\t1190.00\t1000.00\t0.00\t200.00\t190.00',
      'Bob\tBob\t250.00\t500.00\t50.00\t200.00\t-200.00',
      'Bob 小计\t\t250.00\t500.00\t50.00\t200.00\t-200.00',
      '总计\t\t1440.00\t1500.00\t50.00\t400.00\t-10.00',
    ])
    await shotOf(agent, 'agent-bill-branches.png')
    await closeDialog(agent)
  })

  it('shows an admin’s own sheet and copies it', async () => {
    await row('Cara').getByRole('button', { name: '名下' }).click()
    const agent = dialog('代理名下 · Cara')
    await agent.locator('tbody tr', { hasText: 'Dan' }).waitFor()
    await agent.getByRole('tab', { name: '账单' }).click()
    // Dan never bet: he is left out of the sheet and of its count.
    await agent.getByText('共 1 人（含本人，当天有流水）').waitFor()
    const tipped = await watchForText(page, '已复制，可直接粘贴到 Excel', kPatience)
    await agent.getByRole('button', { name: '复制到Excel' }).click()
    await tipped()
    assert.deepEqual((await page.evaluate(() => navigator.clipboard.readText())).split('\n'), [
      '序号\t昵称\t余额\t上分\t下分\t净上分\t流水\t输赢',
      '1\tCara（本人）\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00',
      '合计\t—\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00',
    ])
    await shotOf(agent, 'agent-bill-own.png')
    await closeDialog(agent)
  })

  it('resets a player and deletes one after confirmations', async () => {
    const reset = nextDialog(true)
    await chooseFromMenu('Bob', '清零该玩家')
    assert.equal((await reset).message, '确认将 Bob 的余额、上下分、流水、输赢、局数和上下分记录全部清零？')
    await status('Bob 已清零')
    await cell('Bob', 1).getByText('0.00', { exact: true }).waitFor()
    await page.locator('.wb-score-records tbody tr', { hasText: 'Bob' }).first().waitFor({ state: 'detached' })
    await waitForCount(page, '.wb-score-records tbody tr', 1)

    const removed = nextDialog(true)
    await chooseFromMenu('Dan', '删除玩家')
    assert.equal((await removed).message, '确认删除玩家 Dan？')
    await row('Dan').waitFor({ state: 'detached' })
  })

  it('clears the score records with a confirmation', async () => {
    const panel = page.locator('.wb-score-records')
    const declined = nextDialog(false)
    await panel.getByRole('button', { name: '清空全部' }).click()
    assert.equal((await declined).message, '确认清空全部上下分记录？此操作不会改变玩家余额。')
    await waitForCount(page, '.wb-score-records tbody tr', 1)

    const accepted = nextDialog(true)
    await panel.getByRole('button', { name: '清空全部' }).click()
    await accepted
    await status('已清空上下分记录 1 条')
    await panel.getByText('暂无上下分记录').waitFor()
    await shot('workbench-players.png')
  })

  it('shows the bill for each period and closes it', async () => {
    await page.getByRole('button', { name: '查看账单' }).click()
    const toolbar = page.locator('.bill-toolbar')
    await toolbar.getByRole('heading', { name: '测试群' }).waitFor()
    await toolbar.getByText(/^当前账单 · 1 局 · 1 期 · 流水 400\.00 · 抽水 \d+\.\d\d · 喊水 \d+\.\d\d · 对冲水 \d+\.\d\d/).waitFor()
    const sheets = page.locator('.bill-sheets')
    await sheets.getByText('汇总 · 全部 1 局 / 1 期').waitFor()
    await sheets.locator('.bill-block-summary tbody tr', { hasText: 'Ann' }).waitFor()
    await shot('bill-current.png')

    await page.getByRole('tab', { name: '自定义' }).click()
    await toolbar.getByLabel('开始时间').waitFor()
    await sheets.getByText('汇总 · 全部 1 局 / 1 期').waitFor()
    await toolbar.getByLabel('开始时间').fill('2099-01-01T00:00')
    await page.getByText('该时间范围内暂无已结算场次').waitFor()
    await toolbar.getByText(/^2099-01-01 00:00 ~ 现在/).waitFor()
    await shot('bill-range.png')

    for (const tab of ['近三天', '本周']) {
      await page.getByRole('tab', { name: tab }).click()
      await toolbar.getByText(new RegExp(`^${tab} · 1 局 · 1 期`)).waitFor()
      await sheets.getByText('第 1 局 · 1 期').waitFor()
    }
    await shot('bill-week.png')

    await page.getByRole('tab', { name: '当前账单' }).click()
    const before = new Set([...filesEnding(dir, '.xlsx'), ...filesEnding(dir, '.png')])
    const asked = nextDialog(true)
    await page.getByRole('button', { name: '结账' }).click()
    assert.equal((await asked).message, '确认结账并导出 Excel / 账单图？')
    const closedLine = toolbar.getByText(/^已结账：1 场，Excel 已导出：/)
    await closedLine.waitFor()
    const written = [...filesEnding(dir, '.xlsx'), ...filesEnding(dir, '.png')].filter((f) => !before.has(f))
    assert.ok(written.some((f) => f.endsWith('.xlsx') && statSync(f).size > 0), written.join())
    assert.ok(written.some((f) => f.endsWith('.png') && statSync(f).size > 0), written.join())
    // The line says where both files are, by their full paths.
    const told = await closedLine.textContent()
    assert.ok(told.includes(`Excel 已导出：${written.find((f) => f.endsWith('.xlsx'))}，`), told)
    assert.ok(written.some((f) => f.endsWith('.png') && told.endsWith(`账单图：${f}`)), told)
    // The next bill has no settled round yet.
    await page.getByText('该时间范围内暂无已结算场次').waitFor()
    await shot('bill-closed.png')

    const opened = nextDialog(true)
    await page.getByRole('button', { name: '开新账单' }).click()
    assert.equal((await opened).message, '确认开新账单？当前账单周期将从此刻重新累计。')
    await toolbar.getByText(/已开新账单$/).waitFor()

    await page.getByRole('button', { name: '返回游戏' }).click()
    await row('Ann').waitFor()
    assert.deepEqual(pageErrors, [])
  })
})
