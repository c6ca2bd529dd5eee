import type { Frame } from '../../app/frame'
import { errorText } from '../../app/runLog'
import { fixed2 } from '../../logic/amounts'
import type { GameConfig } from '../../logic/records'

const kDrawLimit = 120

// What the workbench needs of the page's browser: its modal dialogs. A test
// hands in its own answers.
export interface Dialogs {
  confirm: (message: string) => boolean
  alert: (message: string) => void
}

export const browserDialogs: Dialogs = {
  confirm: (message) => window.confirm(message),
  alert: (message) => window.alert(message),
}

export interface GameActions {
  onSave: (config: GameConfig) => Promise<void>
  onRefreshMembers: () => Promise<void>
  onClearBets: () => Promise<void>
  onClearAllStats: () => Promise<void>
  onDeleteAll: () => Promise<void>
  onTestImage: () => Promise<void>
  onOpenBill: () => Promise<void>
  onCloseBill: () => Promise<void>
  onViewBill: () => void
  onBack: () => void
}

// The workbench's actions on the room `gameKey`. Each one that changes data
// reloads the game and says on the game status line what happened; a
// failure says so there too, and the reload shows what is stored.
export function gameActions(frame: Frame, gameKey: string, dialogs: Dialogs = browserDialogs): GameActions {
  const { api } = frame
  const reload = () => frame.loadGame(gameKey, { silent: true })

  // Runs `body` for the room with the status line of this call; a failure
  // goes there as "{what}失败：{error}" and the stored state is loaded again.
  const guarded = async (what: string, body: (status: (text: string) => void) => Promise<void>) => {
    const status = frame.statusLine()
    try {
      await body(status)
    } catch (e) {
      status(`${what}失败：${errorText(e)}`)
      await reload()
    }
  }

  return {
    onSave: (config) =>
      guarded('保存配置', async (status) => {
        const saved = await api.saveGameConfig({ config })
        frame.setGameConfig(saved, true)
        status('配置已保存')
        await frame.loadGame(saved.room_wxid, { silent: true })
        try {
          frame.setDraws(await api.listDraws({ limit: kDrawLimit }))
        } catch {
          // The draws shown stay; the next refresh reads them again.
        }
      }),

    onRefreshMembers: async () => {
      if (gameKey === '') {
        frame.setGameStatus('请先选择一个群')
        return
      }
      await guarded('刷新成员', async (status) => {
        const count = await api.refreshGameMembers({ roomWxid: gameKey })
        status(count > 0 ? `已刷新群成员 ${count} 人` : '群成员接口返回 0 人')
        await reload()
      })
    },

    onClearBets: async () => {
      if (gameKey === '') return
      await guarded('清除当期下注', async (status) => {
        const refunded = await api.clearCurrentGameBets({ roomWxid: gameKey })
        status(`本期下注已清空，已返还 ${fixed2(refunded)}`)
        await reload()
      })
    },

    onClearAllStats: async () => {
      if (gameKey === '') return
      if (!dialogs.confirm('确认一键清空账单？将清空全员流水、输赢、局数、开奖结算与上下分记录（余额保留）。')) return
      await guarded('一键清空账单', async (status) => {
        await api.clearAllGameStats({ roomWxid: gameKey })
        status('已一键清空账单（余额已保留）')
        await reload()
      })
    },

    onDeleteAll: async () => {
      if (gameKey === '') return
      if (!dialogs.confirm('确认删除这个群的全部游戏数据？')) return
      await guarded('删除全部数据', async (status) => {
        await api.deleteGameRoomData({ roomWxid: gameKey })
        status('本群全部游戏数据已删除')
        await reload()
      })
    },

    onTestImage: async () => {
      if (gameKey === '') {
        frame.setGameStatus('请先选择群')
        return
      }
      const status = frame.statusLine()
      try {
        status(await api.testSendTrendImage({ roomWxid: gameKey }))
      } catch (e) {
        status(`发图失败：${errorText(e)}`)
      }
    },

    onOpenBill: async () => {
      if (gameKey === '') return
      if (!dialogs.confirm('确认开新账单？当前账单周期将从此刻重新累计（之前的输赢/流水统计清零）。')) return
      await guarded('开新账单', async (status) => {
        await api.openBill({ roomWxid: gameKey })
        status('已开新账单，之后结算的场次都计入本单')
        await reload()
      })
    },

    onCloseBill: async () => {
      if (gameKey === '') return
      if (!dialogs.confirm('确认结账？将导出 Excel 与账单图，并重置账单周期（开新一单）。')) return
      const status = frame.statusLine()
      try {
        const bill = await api.closeBill({ roomWxid: gameKey, sendToGroup: false })
        status(`已结账：${bill.round_count} 场，Excel 已导出：${bill.excel_path}`)
        await reload()
      } catch (e) {
        status(`结账失败：${errorText(e)}`)
      }
    },

    onViewBill: () => {
      frame.goTo('bill')
      if (gameKey === '') return
      const { billKind, billFrom, billTo, gameConfig } = frame.getState()
      void frame.loadBill(gameKey, billKind, gameConfig.bill_start_time, billFrom, billTo)
    },

    onBack: () => frame.goTo('rooms'),
  }
}
