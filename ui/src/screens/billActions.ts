import type { Frame } from '../app/frame'
import { errorText } from '../app/runLog'
import type { BillRangeKind } from '../logic/period'
import { browserDialogs, type Dialogs } from './workbench/gameActions'

export interface BillActions {
  setBillRange: (kind: BillRangeKind) => Promise<void>
  onBillFromChange: (text: string) => Promise<void>
  onBillToChange: (text: string) => Promise<void>
  onRefresh: () => Promise<void>
  onBack: () => void
  onOpenBill: () => Promise<void>
  onCloseBill: () => Promise<void>
}

// The bill page's actions on the room `gameKey`; without a room they do
// nothing. The period lives in App, so it stays when the operator leaves.
export function billActions(frame: Frame, gameKey: string, dialogs: Dialogs = browserDialogs): BillActions {
  const { api } = frame
  // The game reload of the bill page reloads the bill as well.
  const reload = () => frame.loadGame(gameKey, { silent: true, bill: true })
  const loadBill = (kind: BillRangeKind, from: string, to: string) =>
    frame.loadBill(gameKey, kind, frame.getState().gameConfig.bill_start_time, from, to)

  return {
    setBillRange: async (kind) => {
      if (gameKey === '') return
      frame.setBillPeriod({ billKind: kind })
      const { billFrom, billTo } = frame.getState()
      await loadBill(kind, billFrom, billTo)
    },

    onBillFromChange: async (text) => {
      if (gameKey === '') return
      frame.setBillPeriod({ billFrom: text })
      await loadBill('range', text, frame.getState().billTo)
    },

    onBillToChange: async (text) => {
      if (gameKey === '') return
      frame.setBillPeriod({ billTo: text })
      await loadBill('range', frame.getState().billFrom, text)
    },

    onRefresh: async () => {
      if (gameKey === '') return
      const { billKind, billFrom, billTo } = frame.getState()
      await loadBill(billKind, billFrom, billTo)
    },

    onBack: () => frame.goTo('game'),

    onOpenBill: async () => {
      if (gameKey === '' || !dialogs.confirm('确认开新账单？当前账单周期将从此刻重新累计。')) return
      const status = frame.statusLine()
      try {
        await api.openBill({ roomWxid: gameKey })
        status('已开新账单')
      } catch (e) {
        status(`开新账单失败：${errorText(e)}`)
      }
      await reload()
    },

    onCloseBill: async () => {
      if (gameKey === '' || !dialogs.confirm('确认结账并导出 Excel / 账单图？')) return
      const status = frame.statusLine()
      try {
        const done = await api.closeBill({ roomWxid: gameKey, sendToGroup: false })
        // Where the files are: a machine without a desktop opens no folder.
        status(`已结账：${done.round_count} 场，Excel 已导出：${done.excel_path}，账单图：${done.image_path}`)
        await reload()
      } catch (e) {
        status(`结账失败：${errorText(e)}`)
      }
    },
  }
}
