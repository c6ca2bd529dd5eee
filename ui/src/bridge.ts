// The page's only way to the program: commands are POSTed to /ipc/{command}
// with the start secret as a bearer token; page events arrive as server-sent
// events on /ipc/events. The secret comes from the page address's fragment
// (#token=...), which the program prints at start and never sends anywhere;
// when the address gains another secret (the operator follows the printed
// address in the same tab), the bridge takes it at once.

import { browserSharedEvents, openSharedStream } from './sharedEvents'

export type Unlisten = () => void

type FetchFn = (input: string, init: RequestInit) => Promise<Response>

interface EventSourceLike {
  // 2 once the stream has given up (EventSource.CLOSED); an EventSource
  // retries a dropped stream by itself until then.
  readonly readyState?: number
  addEventListener(type: string, listener: (ev: MessageEvent) => void): void
  removeEventListener(type: string, listener: (ev: MessageEvent) => void): void
  close(): void
}

export interface BridgeDeps {
  token: string
  fetch: FetchFn
  openEvents: (url: string) => EventSourceLike
  base?: string
  // Runs `fn` after `ms`; the page's timer unless a test gives its own.
  schedule?: (fn: () => void, ms: number) => void
}

// The pause before a stream that gave up is opened again.
export const REOPEN_DELAY_MS = 2000
// A call the program turned away unread (503: it was making room among too
// many connections) is sent again after each of these pauses in turn; it
// never ran, so sending it again is safe. After the last, the call fails
// with the program's text.
export const BUSY_RETRY_DELAYS_MS = [100, 200, 400, 800, 1600]
const BUSY = 503
const CLOSED = 2
// The event that makes the page load again what it shows.
const DATA_CHANGED = 'data:changed'

export interface Bridge {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>
  listen<T>(event: string, handler: (payload: T) => void): Unlisten
  // Called whenever the program answers that the page's secret is not its
  // start secret (401); the call itself fails as before.
  onSecretRefused(handler: (refusal: SecretRefusal) => void): Unlisten
  // Takes `token` as the secret of every later call and of the event
  // stream, which is opened again with it; when it differs from the one
  // held, the handlers of onSecretChanged are called.
  setToken(token: string): void
  onSecretChanged(handler: () => void): Unlisten
}

// Why the program turned the page away: the address had no secret at all
// (`missing`), or one of another start.
export interface SecretRefusal {
  missing: boolean
}

const UNAUTHORIZED = 401

export function tokenFromHash(hash: string): string {
  return new URLSearchParams(hash.startsWith('#') ? hash.slice(1) : hash).get('token') ?? ''
}

export function createBridge(deps: BridgeDeps): Bridge {
  const base = deps.base ?? ''
  let token = deps.token
  const schedule = deps.schedule ?? ((fn: () => void, ms: number) => void setTimeout(fn, ms))
  let source: EventSourceLike | null = null
  // Whether the current stream has been open before: an open after that is a
  // reconnection, and whatever was sent meanwhile is lost.
  let opened = false
  const handlers = new Map<string, { listener: (ev: MessageEvent) => void; handlers: Set<(payload: unknown) => void> }>()
  const refusedHandlers = new Set<(refusal: SecretRefusal) => void>()
  const changedHandlers = new Set<() => void>()

  async function post(command: string, args: Record<string, unknown>): Promise<Response> {
    try {
      return await deps.fetch(`${base}/ipc/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify(args),
      })
    } catch (e) {
      throw e instanceof Error ? e.message : String(e)
    }
  }

  function pause(ms: number): Promise<void> {
    return new Promise((resolve) => schedule(resolve, ms))
  }

  async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const sentWith = token
    let response = await post(command, args)
    for (const delay of BUSY_RETRY_DELAYS_MS) {
      if (response.status !== BUSY) break
      await pause(delay)
      response = await post(command, args)
    }
    let body: unknown = null
    try {
      body = await response.json()
    } catch {
      body = null
    }
    if (response.ok) return body as T
    // A refusal of a secret given up meanwhile says nothing of the one held.
    if (response.status === UNAUTHORIZED && sentWith === token) {
      for (const h of [...refusedHandlers]) h({ missing: token === '' })
    }
    // A command's failure is its error text, which the page shows unchanged.
    if (body !== null && typeof body === 'object' && typeof (body as { error?: unknown }).error === 'string') {
      throw (body as { error: string }).error
    }
    throw `HTTP ${response.status}`
  }

  // A stream that comes back after a break catches up: the page hears one
  // "data:changed" and loads again what it shows.
  function onOpen() {
    if (opened) handlers.get(DATA_CHANGED)?.listener(new MessageEvent(DATA_CHANGED, { data: '{}' }))
    opened = true
  }

  // A stream that gave up is opened again after a pause, with every listener.
  function onError() {
    const failed = source
    if (failed === null || failed.readyState !== CLOSED) return
    detach(failed)
    failed.close()
    source = null
    // `opened` stays set: the new stream's first open catches up.
    schedule(() => {
      if (source !== null || handlers.size === 0) return
      attach()
    }, REOPEN_DELAY_MS)
  }

  function attach() {
    const opening = deps.openEvents(`${base}/ipc/events?token=${encodeURIComponent(token)}`)
    opening.addEventListener('open', onOpen)
    opening.addEventListener('error', onError)
    for (const [event, entry] of handlers) opening.addEventListener(event, entry.listener)
    source = opening
  }

  function detach(from: EventSourceLike) {
    from.removeEventListener('open', onOpen)
    from.removeEventListener('error', onError)
    for (const [event, entry] of handlers) from.removeEventListener(event, entry.listener)
  }

  function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
    if (source === null && handlers.size === 0) {
      opened = false
      attach()
    }
    let entry = handlers.get(event)
    if (entry === undefined) {
      const set = new Set<(payload: unknown) => void>()
      const listener = (ev: MessageEvent) => {
        let payload: unknown
        try {
          payload = JSON.parse(String(ev.data))
        } catch {
          return
        }
        for (const h of [...set]) h(payload)
      }
      entry = { listener, handlers: set }
      handlers.set(event, entry)
      source?.addEventListener(event, listener)
    }
    const h = handler as (payload: unknown) => void
    entry.handlers.add(h)
    return () => {
      const current = handlers.get(event)
      if (current === undefined || !current.handlers.delete(h)) return
      if (current.handlers.size === 0) {
        source?.removeEventListener(event, current.listener)
        handlers.delete(event)
      }
      if (handlers.size === 0 && source !== null) {
        detach(source)
        source.close()
        source = null
      }
    }
  }

  function onSecretRefused(handler: (refusal: SecretRefusal) => void): Unlisten {
    refusedHandlers.add(handler)
    return () => {
      refusedHandlers.delete(handler)
    }
  }

  function setToken(next: string) {
    if (next === token) return
    token = next
    if (source !== null) {
      detach(source)
      source.close()
      source = null
    }
    // The new stream's first open is no reconnection: the page loads
    // everything anew on the change.
    opened = false
    if (handlers.size > 0) attach()
    for (const h of [...changedHandlers]) h()
  }

  function onSecretChanged(handler: () => void): Unlisten {
    changedHandlers.add(handler)
    return () => {
      changedHandlers.delete(handler)
    }
  }

  return { invoke, listen, onSecretRefused, setToken, onSecretChanged }
}

let pageBridge: Bridge | null = null

function bridge(): Bridge {
  if (pageBridge === null) {
    const shared = browserSharedEvents()
    const made = createBridge({
      token: tokenFromHash(window.location.hash),
      fetch: (input, init) => window.fetch(input, init),
      // One stream for all the page's tabs in this browser, where it can.
      openEvents: (url) => (shared === null ? new EventSource(url) : openSharedStream(url, shared)),
    })
    // An address without a secret keeps the one held: only a new one counts.
    window.addEventListener('hashchange', () => {
      const next = tokenFromHash(window.location.hash)
      if (next !== '') made.setToken(next)
    })
    pageBridge = made
  }
  return pageBridge
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke<T>(command, args)
}

export function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
  return bridge().listen<T>(event, handler)
}

export function onSecretRefused(handler: (refusal: SecretRefusal) => void): Unlisten {
  return bridge().onSecretRefused(handler)
}

export function onSecretChanged(handler: () => void): Unlisten {
  return bridge().onSecretChanged(handler)
}
