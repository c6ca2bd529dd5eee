// The processes a browser test runs the page against: the chat client
// stand-in, the lottery site stand-in and the built program, each on a free
// loopback port, ended together by stopAll(). Each reports its port to a
// listener of ours once it listens, so nothing is polled.
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import net from 'node:net'
import path from 'node:path'
import { createInterface } from 'node:readline'

const children = []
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

// The program with its data folder in `dir`; answers the page address it
// prints, its port and its secret.
export async function startProgram(binary, dir, env = {}) {
  const child = started(binary, ['--headless', '--port', '0'], {
    cwd: dir,
    env: { ...process.env, APPDATA: dir, ...env },
  })
  const lines = createInterface({ input: child.stdout })
  const address = /^http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]+)$/
  const found = new Promise((resolve) => {
    lines.on('line', (line) => {
      const m = address.exec(line.trim())
      if (m) resolve({ url: m[0], port: Number(m[1]), secret: m[2] })
    })
  })
  return Promise.race([
    found,
    once(child, 'exit').then(([code]) => {
      throw new Error(`zelk ended with ${code}: ${child.stderrText}`)
    }),
  ])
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

// Resolves with the first message the program sent through the chat
// stand-in (so far or from now on) that `matches`; rejects after `timeoutMs`.
export async function waitForSent(kespPort, matches, timeoutMs) {
  const abort = new AbortController()
  const timer = setTimeout(() => abort.abort(new Error('no such message was sent')), timeoutMs)
  try {
    const answer = await fetch(`http://127.0.0.1:${kespPort}/_sim/feed?replay=1`, { signal: abort.signal })
    const decoder = new TextDecoder()
    let text = ''
    for await (const chunk of answer.body) {
      text += decoder.decode(chunk, { stream: true })
      let end
      while ((end = text.indexOf('\n\n')) >= 0) {
        const block = text.slice(0, end)
        text = text.slice(end + 2)
        const event = /^event: (.*)$/m.exec(block)?.[1]
        const data = /^data: (.*)$/m.exec(block)?.[1]
        if (event === 'sent' && data !== undefined) {
          const message = JSON.parse(data)
          if (matches(message)) return message
        }
      }
    }
    throw new Error('the feed ended')
  } finally {
    clearTimeout(timer)
    abort.abort()
  }
}
