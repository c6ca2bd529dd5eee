import { listen, onSecretChanged, onSecretRefused, type SecretRefusal, type Unlisten } from '../bridge'
import type { BotStatus } from '../logic/records'

// The run log line of "bot:log". The level is "ok", "info", "warn" or
// "error"; anything else is shown as it comes.
export interface LogLine {
  level: string
  msg: string
}

// The payload of "kesp:login", read by its keys; every key may be missing.
export interface KespLoginEvent {
  phase?: unknown
  url?: unknown
  svg?: unknown
  label?: unknown
  message?: unknown
}

// Each registers one listener and yields its removal.
export const eventsApi = {
  onState: (handler: (status: BotStatus) => void): Unlisten => listen<BotStatus>('bot:state', handler),
  onLog: (handler: (line: LogLine) => void): Unlisten => listen<LogLine>('bot:log', handler),
  onKespLogin: (handler: (event: KespLoginEvent) => void): Unlisten => listen<KespLoginEvent>('kesp:login', handler),
  onDataChanged: (handler: () => void): Unlisten => listen<unknown>('data:changed', () => handler()),
  // The payload tells the draw of the turn (issues, code, draw time); it is
  // read as unknown, each key checked where it is used.
  onLotteryDraw: (handler: (payload: unknown) => void): Unlisten => listen<unknown>('lottery:draw', handler),
  // Not an event of the program: the bridge's word that it refused the
  // page's start secret.
  onSecretRefused: (handler: (refusal: SecretRefusal) => void): Unlisten => onSecretRefused(handler),
  // Nor this: the page's address gained another secret, which the bridge
  // now uses.
  onSecretChanged: (handler: () => void): Unlisten => onSecretChanged(handler),
}
