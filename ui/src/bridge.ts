// The page's only way to the program: commands are POSTed to /ipc/{command}
// with the start secret as a bearer token; page events arrive as server-sent
// events on /ipc/events. The secret comes from the page address's fragment
// (#token=...), which the program prints at start and never sends anywhere.

export type Unlisten = () => void

type FetchFn = (input: string, init: RequestInit) => Promise<Response>

interface EventSourceLike {
  addEventListener(type: string, listener: (ev: MessageEvent) => void): void
  removeEventListener(type: string, listener: (ev: MessageEvent) => void): void
  close(): void
}

export interface BridgeDeps {
  token: string
  fetch: FetchFn
  openEvents: (url: string) => EventSourceLike
  base?: string
}

export interface Bridge {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>
  listen<T>(event: string, handler: (payload: T) => void): Unlisten
}

export function tokenFromHash(hash: string): string {
  return new URLSearchParams(hash.startsWith('#') ? hash.slice(1) : hash).get('token') ?? ''
}

export function createBridge(deps: BridgeDeps): Bridge {
  const base = deps.base ?? ''
  let source: EventSourceLike | null = null
  const handlers = new Map<string, { listener: (ev: MessageEvent) => void; handlers: Set<(payload: unknown) => void> }>()

  async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    let response: Response
    try {
      response = await deps.fetch(`${base}/ipc/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${deps.token}` },
        body: JSON.stringify(args),
      })
    } catch (e) {
      throw e instanceof Error ? e.message : String(e)
    }
    let body: unknown = null
    try {
      body = await response.json()
    } catch {
      body = null
    }
    if (response.ok) return body as T
    // A command's failure is its error text, which the page shows unchanged.
    if (body !== null && typeof body === 'object' && typeof (body as { error?: unknown }).error === 'string') {
      throw (body as { error: string }).error
    }
    throw `HTTP ${response.status}`
  }

  function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
    if (source === null) {
      source = deps.openEvents(`${base}/ipc/events?token=${encodeURIComponent(deps.token)}`)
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
      source.addEventListener(event, listener)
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
        source.close()
        source = null
      }
    }
  }

  return { invoke, listen }
}

let pageBridge: Bridge | null = null

function bridge(): Bridge {
  if (pageBridge === null) {
    pageBridge = createBridge({
      token: tokenFromHash(window.location.hash),
      fetch: (input, init) => window.fetch(input, init),
      openEvents: (url) => new EventSource(url),
    })
  }
  return pageBridge
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke<T>(command, args)
}

export function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
  return bridge().listen<T>(event, handler)
}
