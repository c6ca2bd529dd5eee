import { billApi } from './bill'
import { connectionApi } from './connection'
import { eventsApi } from './events'
import { gameApi } from './game'
import { lotteryApi } from './lottery'
import { roomsApi } from './rooms'
import { settingsApi } from './settings'

// Every command and event of the program, named after it in camelCase. The
// page reaches the program only through this object, which the frame hands
// to the screens (useFrame().api) so that a test can put a fake in its place.
export const api = {
  ...connectionApi,
  ...roomsApi,
  ...settingsApi,
  ...lotteryApi,
  ...gameApi,
  ...billApi,
  ...eventsApi,
}

export type Api = typeof api
