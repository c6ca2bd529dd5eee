import type { LotteryDraw, LotteryState } from '../logic/records'
import { noArgs, withArgs } from './command'

export const lotteryApi = {
  getLotteryState: noArgs<LotteryState>('get_lottery_state'),
  listDraws: withArgs<{ limit?: number | null }, LotteryDraw[]>('list_draws'),
  getLotteryUrl: noArgs<string>('get_lottery_url'),
  setLotteryUrl: withArgs<{ url: string }, string>('set_lottery_url'),
  getLotteryToken: noArgs<string>('get_lottery_token'),
  setLotteryToken: withArgs<{ token: string }, string>('set_lottery_token'),
  checkLotterySource: noArgs<string>('check_lottery_source'),
  getLotteryLockSec: withArgs<{ code: number; roomWxid: string }, number>('get_lottery_lock_sec'),
  setLotteryLockSec: withArgs<{ code: number; secs: number }, number>('set_lottery_lock_sec'),
}
