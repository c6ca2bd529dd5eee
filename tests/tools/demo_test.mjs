// The demo (tools/demo/demo.js) as scripts/run --demo starts it, against the
// built program and the real stand-ins, with a data folder of its own: the
// room it prepares takes every bet kind the README names, its admin's score
// command is answered at once, the site address it prints opens, and a
// lottery stand-in that goes away leaves the demo running. Every wait ends at
// what the program or a stand-in reports. Run by CTest with:
//   node tests/tools/demo_test.mjs <zelk> <zelk_demo_seed>
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { after, before, describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import {
  bridge,
  chatFeed,
  getJson,
  kPatience,
  logLine,
  postJson,
  programEvents,
  sentTo,
  stopAll,
} from '../../ui/e2e/programs.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
const [zelkBinary, seedBinary] = process.argv.slice(2)
if (!zelkBinary || !seedBinary) throw new Error('usage: demo_test.mjs <zelk> <zelk_demo_seed>')

// The draws of the demo's lottery stand-in follow every interval from the
// epoch. The test picks an interval of an hour or more that puts the start
// about halfway between two draws, and then brings the next draw forward:
// the program places each draw by the newest gaps, so the round after it
// stays open for the whole test.
function intervalSecAround(nowMs) {
  for (let sec = 3600; ; sec += 60) {
    const phase = (nowMs / 1000) % sec
    if (phase > 0.35 * sec && phase < 0.65 * sec) return sec
  }
}
const kGroup = 'demo-g1'

// The lines of a stream, each kept; waitFor resolves at the first (after
// `since`) that matches, or rejects when the stream ends first.
function lineLog(stream, name) {
  const lines = []
  const waiters = []
  let ended = false
  const settle = () => {
    for (const w of [...waiters]) {
      const found = lines.slice(w.since).find(w.matches)
      if (found === undefined && !ended) continue
      waiters.splice(waiters.indexOf(w), 1)
      clearTimeout(w.late)
      if (found !== undefined) w.resolve(found)
      else w.reject(new Error(`the demo's ${name} ended while waiting for ${w.what}:\n${lines.slice(-20).join('\n')}`))
    }
  }
  const reader = createInterface({ input: stream })
  reader.on('line', (line) => {
    lines.push(line)
    settle()
  })
  reader.on('close', () => {
    ended = true
    settle()
  })
  return {
    lines,
    mark: () => lines.length,
    waitFor(matches, what, since = 0) {
      return new Promise((resolve, reject) => {
        const w = { matches, what, since, resolve, reject }
        w.late = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1)
          reject(new Error(`waited ${kPatience / 1000} s for ${what} in the demo's ${name}:\n${lines.slice(-20).join('\n')}`))
        }, kPatience)
        waiters.push(w)
        settle()
      })
    },
  }
}

// The address printed after `label` in the demo's ready text.
function printedAddress(lines, label) {
  const line = lines.find((l) => l.trim().startsWith(label))
  assert.ok(line, `the demo printed no "${label}" line:\n${lines.join('\n')}`)
  return /(https?:\/\/\S+)/.exec(line)[1]
}

describe('the demo', { timeout: 900_000 }, () => {
  let dir, intervalSec, demo, out, err, kesp, lotteryUrl, lotteryBase, program, command, events, chat

  // Resolves once `check()` holds, asked again at each change the program
  // reports.
  const untilState = async (check, what) => {
    for (;;) {
      const since = events.mark()
      if (await check()) return
      await events.waitFor((e) => e.name === 'data:changed', what, since)
    }
  }
  const say = (uid, nick, text, atUids = []) =>
    postJson(`${kesp}/_sim/message`, { scope: 'group', groupId: kGroup, sendUid: uid, sendNick: nick, text, atUids })

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'zelk-demo-'))
    intervalSec = intervalSecAround(Date.now())
    demo = spawn(
      process.execPath,
      [path.join(root, 'tools', 'demo', 'demo.js'), '--zelk', zelkBinary, '--seed', seedBinary,
        '--data', path.join(dir, 'data'), '--interval', String(intervalSec), '--port', '0'],
      { stdio: ['ignore', 'pipe', 'pipe'] },
    )
    out = lineLog(demo.stdout, 'output')
    err = lineLog(demo.stderr, 'error output')
    await out.waitFor((l) => l.includes('Ctrl+C ends the demo.'), 'its ready text')

    kesp = printedAddress(out.lines, 'Chat (play the players):').replace(/\/$/, '')
    lotteryUrl = printedAddress(out.lines, 'Lottery stand-in:')
    lotteryBase = new URL(lotteryUrl).origin
    const page = /http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{64})/.exec(printedAddress(out.lines, 'Operator page:'))
    program = { port: Number(page[1]), secret: page[2] }
    command = bridge(program)
    ;[events, chat] = await Promise.all([programEvents(program), chatFeed(Number(new URL(kesp).port))])

    // The round after a draw is open once the room is on the issue after it.
    const drawn = await postJson(`${lotteryBase}/_sim/draw`, { code: 1060 })
    assert.equal(drawn.status, 200)
    await untilState(
      async () => (await command('get_game_config', { roomWxid: `R:${kGroup}` })).current_issue === drawn.body.issue + 1,
      `the round after issue ${drawn.body.issue} to open`,
    )
  })

  after(async () => {
    await stopAll() // the event streams
    if (demo && demo.exitCode === null && demo.signalCode === null) {
      const ended = once(demo, 'exit')
      demo.kill('SIGTERM')
      await ended
    }
    if (dir) rmSync(dir, { recursive: true, force: true })
  })

  it('takes 大, 小, 单 and 双 in its game room', async () => {
    const bets = [
      ['p-ann', '阿安', '大100'],
      ['p-bo', '阿博', '小100'],
      ['p-cai', '小蔡', '单100'],
      ['p-dan', '大丹', '双100'],
    ]
    const seen = events.mark()
    for (const [uid, nick, text] of bets) assert.equal((await say(uid, nick, text)).status, 200)
    for (const [, nick, text] of bets) {
      await events.waitFor(logLine(`期下注：${nick} ${text}`), `the bet ${text} of ${nick} to be taken`, seen)
    }
  })

  it("answers its admin's score command for a player under him", async () => {
    const seen = chat.mark()
    assert.equal((await say('p-dan', '大丹', '@阿安 上100', ['p-ann'])).status, 200)
    const answer = await chat.waitFor(
      (e) => sentTo(kGroup, '已上100分')(e) && e.data.atUid === 'p-ann',
      'the answer to 大丹 @阿安 上100',
      seen,
    )
    assert.match(answer.data.text, /^@阿安 已上100分，阿安余额\d+，管理:大丹余额\d+-100=\d+$/)
  })

  it('prints a site address that opens', async () => {
    const answer = await fetch(lotteryUrl)
    assert.equal(answer.status, 200)
    assert.match(answer.headers.get('content-type'), /^text\/html/)
    assert.match(await answer.text(), /开奖结果/)
  })

  it("logs the stand-in's own login in as the demo's bot", async () => {
    assert.equal((await postJson(`${kesp}/_sim/logout`, {})).status, 200)
    const loggedIn = await postJson(`${kesp}/_sim/login`, {})
    assert.equal(loggedIn.status, 200)
    assert.equal(loggedIn.body.uid, 'demo-bot')
  })

  it('keeps running when the lottery stand-in ends', async () => {
    const seen = err.mark()
    assert.equal((await postJson(`${lotteryBase}/_sim/shutdown`, {})).status, 200)
    const report = await err.waitFor((l) => l.includes('lottery-sim ended'), 'the report of the ended stand-in', seen)
    assert.match(report, /keeps running/)
    assert.match(report, new RegExp(`tools/lottery-sim/server\\.js --host \\S+ --port 9800 --interval ${intervalSec}$`))
    assert.equal(demo.exitCode, null)
    assert.equal((await command('get_play_kind', { roomWxid: `R:${kGroup}` })), '混合')
  })
})
