// One event stream for every tab of the page in a browser. A browser keeps
// at most six connections to one host over HTTP/1.1; each stream holds one
// for as long as it is open, so a stream per tab would leave later tabs'
// commands (and, from the sixth tab on, every tab's) waiting behind them.
// Instead the tabs of one program start (one stream address) elect a leader
// with a Web Lock: the leader alone opens the stream, and hands on every
// event it hears through a BroadcastChannel to the other tabs. When the
// leader's tab closes, its lock goes and a waiting tab takes it and opens
// the stream itself; its opening is heard by all tabs as a reconnection,
// so each loads again what it shows (the bridge's catch-up).
//
// Where the browser has no Web Locks or no BroadcastChannel, each tab opens
// its own stream as before.

export interface StreamLike {
  readonly readyState?: number
  addEventListener(type: string, listener: (ev: MessageEvent) => void): void
  removeEventListener(type: string, listener: (ev: MessageEvent) => void): void
  close(): void
}

export interface ChannelLike {
  onmessage: ((ev: MessageEvent) => void) | null
  postMessage(message: unknown): void
  close(): void
}

export interface LocksLike {
  // The Web Locks request: `callback` gets the lock (null when `ifAvailable`
  // and it is held), and holds it until the promise it returns settles.
  request(
    name: string,
    options: { signal?: AbortSignal; ifAvailable?: boolean },
    callback: (lock: unknown) => Promise<void>,
  ): Promise<unknown>
}

export interface SharedEventsDeps {
  openStream: (url: string) => StreamLike
  openChannel: (name: string) => ChannelLike
  locks: LocksLike
}

// What the leader hands on: an event's name and its data text, or that its
// stream (re)opened.
interface Relayed {
  name: string
  data?: string
}

const OPEN = 'open'
const ERROR = 'error'
const kOpenState = 1

// A short name for a stream address, so that the lock and channel of one
// program start are not those of another (the address carries its secret,
// which stays out of the names).
export function streamKey(url: string): string {
  let h = 0x811c9dc5
  for (let i = 0; i < url.length; i++) {
    h ^= url.charCodeAt(i)
    h = Math.imul(h, 0x01000193) >>> 0
  }
  return `zelk-events-${h.toString(16)}`
}

// Opens the stream at `url` shared with the other tabs: a StreamLike that
// delivers the stream's events whichever tab holds it. Its readyState is
// the real stream's while this tab leads, and open otherwise; "error" comes
// only from a stream this tab holds. close() leaves the stream (and the
// lead, which another tab then takes).
export function openSharedStream(url: string, deps: SharedEventsDeps): StreamLike {
  const key = streamKey(url)
  const listeners = new Map<string, Set<(ev: MessageEvent) => void>>()
  const channel = deps.openChannel(key)
  const stop = new AbortController()
  let stream: StreamLike | null = null
  let closed = false
  let releaseLead: (() => void) | null = null
  const forwarders = new Map<string, (ev: MessageEvent) => void>()

  function dispatch(name: string, ev: MessageEvent) {
    for (const l of [...(listeners.get(name) ?? [])]) l(ev)
  }

  function forwarder(name: string): (ev: MessageEvent) => void {
    let f = forwarders.get(name)
    if (f === undefined) {
      f = (ev: MessageEvent) => {
        dispatch(name, ev)
        if (name === ERROR) return
        const relayed: Relayed = name === OPEN ? { name } : { name, data: String(ev.data) }
        channel.postMessage(relayed)
      }
      forwarders.set(name, f)
    }
    return f
  }

  // Another tab leads: its events arrive here.
  channel.onmessage = (ev: MessageEvent) => {
    if (stream !== null || closed) return
    const m = ev.data as Relayed
    if (typeof m !== 'object' || m === null || typeof m.name !== 'string') return
    dispatch(m.name, new MessageEvent(m.name, { data: m.data ?? '' }))
  }

  function lead(): Promise<void> {
    if (closed) return Promise.resolve()
    const own = deps.openStream(url)
    stream = own
    own.addEventListener(OPEN, forwarder(OPEN))
    own.addEventListener(ERROR, forwarder(ERROR))
    for (const name of listeners.keys()) {
      if (name !== OPEN && name !== ERROR) own.addEventListener(name, forwarder(name))
    }
    return new Promise<void>((resolve) => (releaseLead = resolve))
  }

  // Free: this tab leads at once. Held: another tab's stream is open, which
  // is this tab's first open, and the lead is waited for.
  const leadAbandoned = () => {
    // close() aborted the wait for the lead: nothing to undo.
  }
  deps.locks
    .request(key, { ifAvailable: true }, (lock) => {
      if (lock !== null) return lead()
      if (!closed) dispatch(OPEN, new MessageEvent(OPEN))
      deps.locks.request(key, { signal: stop.signal }, lead).catch(leadAbandoned)
      return Promise.resolve()
    })
    .catch(leadAbandoned)

  return {
    get readyState() {
      return stream?.readyState ?? kOpenState
    },
    addEventListener(type, listener) {
      let set = listeners.get(type)
      if (set === undefined) {
        set = new Set()
        listeners.set(type, set)
        if (stream !== null && type !== OPEN && type !== ERROR) stream.addEventListener(type, forwarder(type))
      }
      set.add(listener)
    },
    removeEventListener(type, listener) {
      listeners.get(type)?.delete(listener)
    },
    close() {
      if (closed) return
      closed = true
      stop.abort()
      channel.onmessage = null
      channel.close()
      if (stream !== null) {
        for (const [name, f] of forwarders) stream.removeEventListener(name, f)
        stream.close()
      }
      releaseLead?.()
    },
  }
}

// The browser's own parts, or null where one is missing.
export function browserSharedEvents(): SharedEventsDeps | null {
  const locks = (globalThis.navigator as { locks?: LocksLike } | undefined)?.locks
  if (locks === undefined || typeof BroadcastChannel === 'undefined' || typeof EventSource === 'undefined') return null
  return {
    openStream: (url) => new EventSource(url),
    openChannel: (name) => new BroadcastChannel(name) as unknown as ChannelLike,
    locks,
  }
}
