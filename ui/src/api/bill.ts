import type { BillExport, BillSummary } from '../logic/records'
import { withArgs } from './command'

export const billApi = {
  getBillPreview: withArgs<{ roomWxid: string; sinceTs: number | null; untilTs: number | null }, BillSummary>(
    'get_bill_preview',
  ),
  openBill: withArgs<{ roomWxid: string }, null>('open_bill'),
  closeBill: withArgs<{ roomWxid: string; sendToGroup?: boolean | null }, BillExport>('close_bill'),
}
