import { describe, expect, it } from 'vitest'
import { BUSY_RETRY_DELAYS_MS, createBridge, tokenFromHash } from './bridge'

function jsonResponse(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })
}

class FakeEvents {
  url: string
  closed = false
  readyState = 0
  listeners = new Map<string, Set<(ev: MessageEvent) => void>>()
  constructor(url: string) {
    this.url = url
  }
  addEventListener(type: string, l: (ev: MessageEvent) => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set())
    this.listeners.get(type)!.add(l)
  }
  removeEventListener(type: string, l: (ev: MessageEvent) => void) {
    this.listeners.get(type)?.delete(l)
  }
  close() {
    this.closed = true
  }
  fire(type: string, data: string) {
    for (const l of this.listeners.get(type) ?? []) l(new MessageEvent(type, { data }))
  }
}

describe('tokenFromHash', () => {
  it.each([
    ['#token=abc123', 'abc123'],
    ['#token=a%2Bb&x=1', 'a+b'],
    ['', ''],
    ['#other=1', ''],
  ])('%s gives %s', (hash, token) => {
    expect(tokenFromHash(hash)).toBe(token)
  })
})

describe('invoke', () => {
  it('posts the arguments with the secret and answers the JSON value', async () => {
    const calls: { url: string; init: RequestInit }[] = []
    const bridge = createBridge({
      token: 's3cret',
      fetch: async (url, init) => {
        calls.push({ url, init })
        return jsonResponse(200, [1, 2])
      },
      openEvents: (url) => new FakeEvents(url),
    })
    await expect(bridge.invoke('list_draws', { limit: 5 })).resolves.toEqual([1, 2])
    expect(calls[0].url).toBe('/ipc/list_draws')
    expect(calls[0].init.method).toBe('POST')
    expect((calls[0].init.headers as Record<string, string>).Authorization).toBe('Bearer s3cret')
    expect(calls[0].init.body).toBe('{"limit":5}')
  })

  it('rejects with the command error text unchanged', async () => {
    const bridge = createBridge({
      token: 't',
      fetch: async () => jsonResponse(400, { error: 'Command nope not found' }),
      openEvents: (url) => new FakeEvents(url),
    })
    await expect(bridge.invoke('nope')).rejects.toBe('Command nope not found')
  })

  it('rejects with the status when the answer has no error text', async () => {
    const bridge = createBridge({
      token: 't',
      fetch: async () => new Response('', { status: 401 }),
      openEvents: (url) => new FakeEvents(url),
    })
    await expect(bridge.invoke('get_state')).rejects.toBe('HTTP 401')
  })

  // The page can tell an address without its secret from one of another
  // start; other failures say nothing of the secret.
  it.each([
    ['', 401, [{ missing: true }]],
    ['old', 401, [{ missing: false }]],
    ['t', 400, []],
    ['t', 200, []],
  ] as const)('with the secret %j and the answer %i tells the secret refused %j', async (token, status, told) => {
    const bridge = createBridge({
      token,
      fetch: async () => jsonResponse(status, status === 200 ? null : { error: 'unauthorized' }),
      openEvents: (url) => new FakeEvents(url),
    })
    const heard: unknown[] = []
    const stop = bridge.onSecretRefused((r) => heard.push(r))
    await bridge.invoke('get_state').catch(() => {})
    expect(heard).toEqual(told)
    stop()
    await bridge.invoke('get_state').catch(() => {})
    expect(heard).toEqual(told)
  })
})

describe('a call the program was too busy to take', () => {
  function setup(statuses: number[]) {
    const bodies: unknown[] = []
    const pauses: number[] = []
    const bridge = createBridge({
      token: 't',
      fetch: async (_url, init) => {
        bodies.push(init.body)
        const status = statuses[Math.min(bodies.length, statuses.length) - 1]
        if (status === 503) return jsonResponse(503, { error: 'server busy' })
        return status === 200 ? jsonResponse(200, 'taken') : jsonResponse(status, { error: 'no' })
      },
      openEvents: (url) => new FakeEvents(url),
      schedule: (fn, ms) => {
        pauses.push(ms)
        fn()
      },
    })
    return { bridge, bodies, pauses }
  }

  it('is sent again, the same, after growing pauses until it is taken', async () => {
    const { bridge, bodies, pauses } = setup([503, 503, 200])
    await expect(bridge.invoke('set_settings', { a: 1 })).resolves.toBe('taken')
    expect(bodies).toEqual(['{"a":1}', '{"a":1}', '{"a":1}'])
    expect(pauses).toEqual(BUSY_RETRY_DELAYS_MS.slice(0, 2))
  })

  it('fails with the program\'s text once the pauses are spent', async () => {
    const { bridge, bodies, pauses } = setup([503])
    await expect(bridge.invoke('get_state')).rejects.toBe('server busy')
    expect(bodies).toHaveLength(BUSY_RETRY_DELAYS_MS.length + 1)
    expect(pauses).toEqual(BUSY_RETRY_DELAYS_MS)
  })

  it.each([400, 401, 500])('is not sent again after any other failure (%i)', async (status) => {
    const { bridge, bodies, pauses } = setup([status])
    await expect(bridge.invoke('get_state')).rejects.toBe('no')
    expect(bodies).toHaveLength(1)
    expect(pauses).toEqual([])
  })
})

describe('listen', () => {
  it('delivers parsed payloads until unlistened, on one event stream', () => {
    const opened: FakeEvents[] = []
    const bridge = createBridge({
      token: 'tok',
      fetch: async () => jsonResponse(200, null),
      openEvents: (url) => {
        const es = new FakeEvents(url)
        opened.push(es)
        return es
      },
    })
    const seen: unknown[] = []
    const stopLog = bridge.listen('bot:log', (p) => seen.push(p))
    const stopState = bridge.listen('bot:state', () => {})
    expect(opened).toHaveLength(1)
    expect(opened[0].url).toBe('/ipc/events?token=tok')

    opened[0].fire('bot:log', '{"level":"ok","msg":"hi"}')
    opened[0].fire('bot:log', 'not json')
    stopLog()
    opened[0].fire('bot:log', '{"level":"ok","msg":"late"}')
    expect(seen).toEqual([{ level: 'ok', msg: 'hi' }])

    expect(opened[0].closed).toBe(false)
    stopState()
    expect(opened[0].closed).toBe(true)
  })
})

describe('the event stream after a break', () => {
  function setup() {
    const opened: FakeEvents[] = []
    const timers: (() => void)[] = []
    const bridge = createBridge({
      token: 't',
      fetch: async () => jsonResponse(200, null),
      openEvents: (url) => {
        const events = new FakeEvents(url)
        opened.push(events)
        return events
      },
      schedule: (fn) => void timers.push(fn),
    })
    const changes: unknown[] = []
    const lines: unknown[] = []
    bridge.listen('data:changed', (p) => changes.push(p))
    bridge.listen('bot:log', (p) => lines.push(p))
    return { opened, timers, changes, lines }
  }

  it('catches up with one reload when the stream comes back by itself', () => {
    const { opened, changes } = setup()
    opened[0].fire('open', '')
    expect(changes).toEqual([])
    opened[0].fire('error', '')
    opened[0].fire('open', '')
    expect(changes).toEqual([{}])
    expect(opened).toHaveLength(1)
  })

  it('opens a stream that gave up again, with every listener, and catches up', () => {
    const { opened, timers, changes, lines } = setup()
    opened[0].fire('open', '')
    opened[0].readyState = 2
    opened[0].fire('error', '')
    expect(opened[0].closed).toBe(true)
    expect(opened).toHaveLength(1)
    expect(timers).toHaveLength(1)
    timers[0]()
    expect(opened).toHaveLength(2)
    opened[1].fire('open', '')
    expect(changes).toEqual([{}])
    opened[1].fire('bot:log', '{"level":"ok","msg":"x"}')
    expect(lines).toEqual([{ level: 'ok', msg: 'x' }])
    opened[0].fire('bot:log', '{"level":"ok","msg":"old"}')
    expect(lines).toHaveLength(1)
  })
})

describe('a new secret in the page address', () => {
  it('serves every later call and a new stream, and a refusal of the old one is not told', async () => {
    const opened: FakeEvents[] = []
    const auth: string[] = []
    let answerOld: (r: Response) => void = () => {}
    const bridge = createBridge({
      token: '',
      fetch: (_url, init) => {
        const bearer = (init.headers as Record<string, string>).Authorization
        auth.push(bearer)
        if (bearer === 'Bearer ') return new Promise<Response>((resolve) => (answerOld = resolve))
        return Promise.resolve(jsonResponse(200, 'ok'))
      },
      openEvents: (url) => {
        const es = new FakeEvents(url)
        opened.push(es)
        return es
      },
    })
    const changes: unknown[] = []
    const refusals: unknown[] = []
    let told = 0
    bridge.listen('data:changed', (p) => changes.push(p))
    bridge.onSecretRefused((r) => refusals.push(r))
    bridge.onSecretChanged(() => (told += 1))
    opened[0].fire('open', '')
    const old = bridge.invoke('get_state').catch((e) => e)

    bridge.setToken('fresh')
    bridge.setToken('fresh')
    expect(told).toBe(1)
    expect(opened.map((e) => [e.url, e.closed])).toEqual([
      ['/ipc/events?token=', true],
      ['/ipc/events?token=fresh', false],
    ])
    // The new stream's first open is no reconnection.
    opened[1].fire('open', '')
    expect(changes).toEqual([])
    await expect(bridge.invoke('get_state')).resolves.toBe('ok')
    answerOld(jsonResponse(401, { error: 'unauthorized' }))
    await expect(old).resolves.toBe('unauthorized')
    expect(refusals).toEqual([])
    expect(auth).toEqual(['Bearer ', 'Bearer fresh'])
  })
})
