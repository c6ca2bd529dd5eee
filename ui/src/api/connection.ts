import type { BotStatus, DetectedPaths } from '../logic/records'
import { noArgs, withArgs } from './command'

export const connectionApi = {
  getState: noArgs<BotStatus>('get_state'),
  detectPaths: noArgs<DetectedPaths>('detect_paths'),
  connectOrsk: withArgs<{ account?: string | null; password?: string | null }, null>('connect_orsk'),
  kespLogin: noArgs<null>('kesp_login'),
  stopBot: noArgs<null>('stop_bot'),
}
