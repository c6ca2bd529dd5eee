import { describe, expect, it } from 'vitest'
import { createBridge } from './bridge'
import { openSharedStream, streamKey, type ChannelLike, type LocksLike, type SharedEventsDeps, type StreamLike } from './sharedEvents'

// The browser's parts the tabs share, in memory: Web Locks (one holder per
// name, waiters in order, ifAvailable, abort), BroadcastChannel (a message
// reaches every other channel of its name) and the event streams opened.
class Browser {
  private held = new Set<string>()
  private waiting = new Map<string, Array<{ grant: () => void }>>()
  private channels = new Map<string, Set<ChannelLike>>()
  streams: FakeStream[] = []

  readonly locks: LocksLike = {
    request: (name, options, callback) =>
      new Promise((resolve, reject) => {
        const grant = () => {
          this.held.add(name)
          void callback({ name }).then(() => {
            this.held.delete(name)
            resolve(undefined)
            this.waiting.get(name)?.shift()?.grant()
          })
        }
        if (!this.held.has(name)) return grant()
        if (options.ifAvailable) return void callback(null).then(resolve)
        const queue = this.waiting.get(name) ?? []
        this.waiting.set(name, queue)
        const entry = { grant }
        queue.push(entry)
        options.signal?.addEventListener('abort', () => {
          const at = queue.indexOf(entry)
          if (at >= 0) queue.splice(at, 1)
          reject(new Error('AbortError'))
        })
      }),
  }

  tab(): SharedEventsDeps {
    return {
      locks: this.locks,
      openStream: (url) => {
        const s = new FakeStream(url)
        this.streams.push(s)
        return s
      },
      openChannel: (name) => {
        const set = this.channels.get(name) ?? new Set()
        this.channels.set(name, set)
        const channel: ChannelLike = {
          onmessage: null,
          postMessage: (message) => {
            for (const other of set) if (other !== channel) other.onmessage?.(new MessageEvent('message', { data: message }))
          },
          close: () => set.delete(channel),
        }
        set.add(channel)
        return channel
      },
    }
  }

  open(): FakeStream[] {
    return this.streams.filter((s) => !s.closed)
  }
}

class FakeStream implements StreamLike {
  closed = false
  readyState = 0
  private listeners = new Map<string, Set<(ev: MessageEvent) => void>>()
  constructor(readonly url: string) {}
  addEventListener(type: string, l: (ev: MessageEvent) => void) {
    const set = this.listeners.get(type) ?? new Set()
    this.listeners.set(type, set)
    set.add(l)
  }
  removeEventListener(type: string, l: (ev: MessageEvent) => void) {
    this.listeners.get(type)?.delete(l)
  }
  close() {
    this.closed = true
  }
  fire(type: string, data = '{}') {
    for (const l of [...(this.listeners.get(type) ?? [])]) l(new MessageEvent(type, { data }))
  }
}

// Lets the lock requests and their callbacks run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

// A tab of the page: its own bridge over the browser's shared stream,
// listening as the page does, with what it heard.
function pageTab(browser: Browser, token = 'tok') {
  const deps = browser.tab()
  const bridge = createBridge({
    token,
    fetch: async () => new Response('null'),
    openEvents: (url) => openSharedStream(url, deps),
    schedule: () => {},
  })
  const heard: string[] = []
  const stops = ['bot:log', 'data:changed'].map((name) =>
    bridge.listen<{ msg?: string }>(name, (p) => heard.push(name === 'bot:log' ? `log ${p.msg}` : 'changed')),
  )
  return { bridge, heard, close: () => stops.forEach((stop) => stop()) }
}

describe('one event stream shared by the tabs of a browser', () => {
  it('is opened by one tab and heard by all, and taken over with a catch-up when that tab closes', async () => {
    const browser = new Browser()
    const tabs = Array.from({ length: 8 }, () => pageTab(browser))
    await settle()
    expect(browser.open()).toHaveLength(1)
    const [first] = browser.open()
    expect(first.url).toBe('/ipc/events?token=tok')

    first.fire('open')
    first.fire('bot:log', '{"msg":"a"}')
    expect(tabs.map((t) => t.heard)).toEqual(tabs.map(() => ['log a']))

    // The leader's tab closes: the next one opens the stream, and every tab
    // loads again what it may have missed meanwhile.
    tabs[0].close()
    await settle()
    expect(first.closed).toBe(true)
    expect(browser.open()).toHaveLength(1)
    const [second] = browser.open()
    second.fire('open')
    second.fire('bot:log', '{"msg":"b"}')
    expect(tabs[0].heard).toEqual(['log a'])
    for (const t of tabs.slice(1)) expect(t.heard).toEqual(['log a', 'changed', 'log b'])
  })

  it('lets a tab that leaves while it waits give up its turn', async () => {
    const browser = new Browser()
    const tabs = [pageTab(browser), pageTab(browser), pageTab(browser)]
    await settle()
    tabs[1].close()
    tabs[0].close()
    await settle()
    expect(browser.open()).toHaveLength(1)
    browser.open()[0].fire('bot:log', '{"msg":"c"}')
    expect(tabs.map((t) => t.heard)).toEqual([[], [], ['log c']])
  })

  it('keeps the tabs of another start, with another secret, on their own stream', async () => {
    const browser = new Browser()
    const old = pageTab(browser, 'old')
    const now = pageTab(browser, 'new')
    await settle()
    expect(browser.open().map((s) => s.url)).toEqual(['/ipc/events?token=old', '/ipc/events?token=new'])
    browser.open()[1].fire('bot:log', '{"msg":"n"}')
    expect([old.heard, now.heard]).toEqual([[], ['log n']])
    expect(streamKey('/ipc/events?token=old')).not.toContain('old')
  })
})
