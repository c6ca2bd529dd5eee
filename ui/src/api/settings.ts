import type { AppSettings } from '../logic/records'
import { noArgs, withArgs } from './command'

export const settingsApi = {
  getSettings: noArgs<AppSettings>('get_settings'),
  saveSettings: withArgs<{ settings: AppSettings }, null>('save_settings'),
  getBillImageMode: noArgs<boolean>('get_bill_image_mode'),
  setBillImageMode: withArgs<{ on: boolean }, boolean>('set_bill_image_mode'),
}
