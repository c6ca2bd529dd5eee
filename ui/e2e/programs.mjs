// The processes a browser test runs the page against: the chat client
// stand-in, the lottery site stand-in and the built program, each on a free
// loopback port, ended together by stopAll(). Each reports its port to a
// listener of ours once it listens, so nothing is polled.
import { execFileSync, spawn } from 'node:child_process'
import { once } from 'node:events'
import { mkdtempSync, rmSync } from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { afterEach } from 'node:test'

const children = []
// Each program started: its console and the run log it streams, for the
// message of a failed step.
const programs = []
// How many steps (tests) have ended, in the runs that report them.
let stepsEnded = 0
// The event streams of eventFeed(), cut by stopAll().
const feeds = []
let stopping = false
let onEarlyExit = () => {}

// What to do when a process of ours ends before stopAll(), after it is
// logged: a test closes its browser, so that every step still waiting fails
// at once instead of at its timeout.
export function whenEndedEarly(callback) {
  onEarlyExit = callback
}

function started(command, args, options) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options })
  children.push(child)
  child.stderrText = ''
  child.stderr.on('data', (chunk) => {
    child.stderrText += chunk
  })
  child.on('exit', (code, signal) => {
    if (stopping) return
    console.log(`# ${path.basename(command)} ended early (${code ?? signal}): ${child.stderrText.slice(-30000)}`)
    onEarlyExit()
  })
  return child
}

export async function stopAll() {
  stopping = true
  for (const feed of feeds) feed.abort()
  for (const child of children.reverse()) {
    if (child.exitCode !== null || child.signalCode !== null) continue
    const exited = once(child, 'exit')
    child.kill('SIGTERM')
    await exited
  }
}

// Starts `args` with the port of a one-shot listener in `readyVar`; resolves
// with the number the process writes to it.
async function startReporting(args, readyVar, options) {
  const ready = net.createServer()
  ready.listen(0, '127.0.0.1')
  await once(ready, 'listening')
  const reported = new Promise((resolve, reject) => {
    ready.once('connection', (socket) => {
      let text = ''
      socket.on('data', (chunk) => {
        text += chunk
      })
      socket.on('end', () => resolve(Number(text.trim())))
      socket.on('error', reject)
    })
  })
  const child = started('node', args, {
    ...options,
    env: { ...process.env, ...options.env, [readyVar]: String(ready.address().port) },
  })
  try {
    return await Promise.race([
      reported,
      once(child, 'exit').then(() => {
        throw new Error(`${args[0]} ended: ${child.stderrText}`)
      }),
    ])
  } finally {
    ready.close()
  }
}

// The chat client stand-in; answers its port.
export function startChatStandIn(kespDir, dataDir, env = {}) {
  return startReporting(['src/server.js'], 'KESP_READY_PORT', {
    cwd: kespDir,
    env: { PORT: '0', KESP_EXIT_WITH_PARENT: '1', IM_ACCOUNT: path.join(dataDir, 'kesp-account.json'), ...env },
  })
}

// The lottery site stand-in on port 9800 of a loopback address of its own,
// so that the program also asks it for the lottery's spec (its interval).
// Answers its base address.
export async function startLotteryStandIn(script, intervalSec, env = {}) {
  for (let attempt = 0; attempt < 8; attempt++) {
    const host = `127.${80 + Math.floor(Math.random() * 100)}.${Math.floor(Math.random() * 250) + 1}.${Math.floor(Math.random() * 250) + 1}`
    const port = await startReporting(
      [script, '--host', host, '--port', '9800', '--interval', String(intervalSec)],
      'LOTTERY_SIM_READY_PORT',
      { env: { LOTTERY_SIM_EXIT_WITH_PARENT: '1', ...env } },
    ).catch(() => 0)
    if (port !== 0) return `http://${host}:${port}`
  }
  throw new Error('the lottery stand-in found no free address')
}

// ---- what every browser test starts and ends with ----

// A temporary data folder of the test's own.
export function dataFolder(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix))
}

// The chat stand-in (KESP_DIR) and, given a draw interval, the lottery
// stand-in (LOTTERY_SIM), started side by side. Answers the chat stand-in's
// port and the lottery's base address ('' without one).
export async function startStandIns(dir, { drawIntervalSec, env = {} } = {}) {
  const [kespPort, lotteryBase] = await Promise.all([
    startChatStandIn(process.env.KESP_DIR, dir, env),
    drawIntervalSec === undefined ? '' : startLotteryStandIn(process.env.LOTTERY_SIM, drawIntervalSec, env),
  ])
  return { kespPort, lotteryBase }
}

// Points the store in `dir` at the chat stand-in and at `lotteryUrl` with
// ZELK_SEED_SETTINGS, before the program starts.
export function seedSettings(dir, kespPort, lotteryUrl) {
  execFileSync(process.env.ZELK_SEED_SETTINGS, [`orsk_base_url=http://127.0.0.1:${kespPort}`, `lottery_url=${lotteryUrl}`], {
    env: { ...process.env, APPDATA: dir },
  })
}

// Closes the browser, ends every process and removes the data folder.
export async function endRun(browser, dir) {
  if (stepsEnded === 0) console.log(runReport('the set-up did not finish'))
  await browser?.close()
  await stopAll()
  if (dir) rmSync(dir, { recursive: true, force: true })
}

// The program with its data folder in `dir`; answers the page address it
// prints, its port and its secret. Its console and its run log are kept
// for runReport().
export async function startProgram(binary, dir, env = {}) {
  const child = started(binary, ['--headless', '--port', '0'], {
    cwd: dir,
    env: { ...process.env, APPDATA: dir, ...env },
  })
  const told = { console: '', runLog: null }
  programs.push(told)
  const keep = (chunk) => {
    told.console = (told.console + chunk).slice(-kReportChars)
  }
  child.stdout.on('data', keep)
  child.stderr.on('data', keep)
  const lines = createInterface({ input: child.stdout })
  const address = /^http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]+)$/
  const found = new Promise((resolve) => {
    lines.on('line', (line) => {
      const m = address.exec(line.trim())
      if (m) resolve({ url: m[0], port: Number(m[1]), secret: m[2] })
    })
  })
  const program = await Promise.race([
    found,
    once(child, 'exit').then(([code]) => {
      throw new Error(`zelk ended with ${code}: ${child.stderrText}`)
    }),
  ])
  told.runLog = await programEvents(program)
  return program
}

// How much of a program's console a report shows (its end), and how many
// of its newest run log lines.
const kReportChars = 30_000
const kReportLines = 300

// What each program started so far said: its console, then its run log
// ("[level] msg" a line), headed by `why`.
export function runReport(why) {
  let text = `# ${why}; what the programs said:\n`
  for (const [i, told] of programs.entries()) {
    text += `# program ${i + 1}, its console:\n${told.console}\n# its run log:\n`
    const lines = (told.runLog?.events() ?? []).filter((e) => e.name === 'bot:log').slice(-kReportLines)
    for (const e of lines) text += `[${e.data.level}] ${e.data.msg}\n`
  }
  return text
}

// Prints runReport() after each step of the calling suite that fails; a
// run whose set-up fails prints it from endRun().
export function reportFailedSteps() {
  afterEach((t) => {
    stepsEnded++
    if (!t.passed) console.log(runReport(`"${t.name}" failed`))
  })
}

export async function postJson(url, body, headers = {}) {
  const answer = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify(body),
  })
  return { status: answer.status, body: await answer.json().catch(() => null) }
}

export async function getJson(url) {
  const answer = await fetch(url)
  return answer.json()
}

// A group as upsert_room stores it: switched on, with nothing counted yet.
export function newRoom(roomWxid, roomName) {
  return {
    id: 0,
    room_wxid: roomWxid,
    room_name: roomName,
    room_avatar: '',
    enabled: true,
    remark: '',
    create_time: 0,
    update_time: 0,
    message_count: 0,
    last_message_time: 0,
  }
}

// A command of the program through its bridge, as the page sends it;
// throws with the command's error text.
export function bridge(program) {
  return async (name, args = {}) => {
    const answer = await postJson(`http://127.0.0.1:${program.port}/ipc/${name}`, args, {
      Authorization: `Bearer ${program.secret}`,
    })
    if (answer.status !== 200) throw new Error(`${name}: ${answer.status} ${JSON.stringify(answer.body)}`)
    return answer.body
  }
}

// How long one wait of a browser test may take. Every wait ends at what it
// waits for (an event of the program, a message of the stand-in, a state of
// the page); this only ends a hang, and it is generous because the tests
// run on busy machines.
export const kPatience = 120_000

// An event stream (server-sent events) read from `url` from now on, every
// event kept in order. Resolves once the stream is open, so that nothing
// that happens after the call is missed.
async function eventFeed(url) {
  const abort = new AbortController()
  feeds.push(abort)
  const events = []
  const waiters = []
  let ended = null
  const answer = await fetch(url, { signal: abort.signal })
  if (answer.status !== 200) throw new Error(`${url}: ${answer.status}`)
  const settle = () => {
    for (const waiter of [...waiters]) {
      const found = events.slice(waiter.since).find(waiter.matches)
      if (found !== undefined) waiter.resolve(found)
      else if (ended !== null) waiter.reject(new Error(`${ended} while waiting for ${waiter.what}`))
    }
  }
  ;(async () => {
    const decoder = new TextDecoder()
    let text = ''
    for await (const chunk of answer.body) {
      text += decoder.decode(chunk, { stream: true })
      let end
      while ((end = text.indexOf('\n\n')) >= 0) {
        const block = text.slice(0, end)
        text = text.slice(end + 2)
        const name = /^event: (.*)$/m.exec(block)?.[1] ?? 'message'
        const data = /^data: (.*)$/m.exec(block)?.[1]
        if (data === undefined) continue
        events.push({ name, data: JSON.parse(data) })
      }
      settle()
    }
    ended = 'the stream ended'
  })()
    .catch((e) => {
      ended = `the stream failed (${e})`
    })
    .finally(settle)

  return {
    close: () => abort.abort(),
    // Every event so far, in order.
    events: () => events,
    // A mark: waitFor(..., mark) looks only at the events after it.
    mark: () => events.length,
    // Resolves with the first event (after `since`) that `matches`; rejects
    // after kPatience with what it waited for and the newest events seen.
    waitFor(matches, what, since = 0) {
      return new Promise((resolve, reject) => {
        const waiter = { matches, what, since }
        const done = () => {
          clearTimeout(late)
          waiters.splice(waiters.indexOf(waiter), 1)
        }
        const late = setTimeout(() => {
          done()
          const newest = events.slice(-5).map((e) => `${e.name} ${JSON.stringify(e.data)}`)
          reject(new Error(`waited ${kPatience / 1000} s for ${what}; the newest events of ${url}:\n${newest.join('\n')}`))
        }, kPatience)
        waiter.resolve = (event) => {
          done()
          resolve(event)
        }
        waiter.reject = (error) => {
          done()
          reject(error)
        }
        waiters.push(waiter)
        settle()
      })
    },
  }
}

// The program's page events ("bot:log", "bot:state", "data:changed",
// "lottery:draw", ...) as the page hears them, from now on.
export function programEvents(program) {
  return eventFeed(`http://127.0.0.1:${program.port}/ipc/events?token=${program.secret}`)
}

// What passes through the chat stand-in: the messages delivered to the
// program ("incoming") and each one it sent ("sent", with its index), those
// before the call included.
export function chatFeed(kespPort) {
  return eventFeed(`http://127.0.0.1:${kespPort}/_sim/feed?replay=1`)
}

// A "bot:log" line of the program that contains `part`.
export const logLine = (part) => (e) => e.name === 'bot:log' && String(e.data.msg).includes(part)

// A message the program sent to group `target` whose text contains `part`.
export const sentTo = (target, part) => (e) =>
  e.name === 'sent' && e.data.target === target && String(e.data.text).includes(part)
