import { Dice5 } from 'lucide-react'
import { useMemo, useState } from 'react'
import { useFrame } from '../app/useFrame'
import { errorText } from '../app/runLog'
import { liveBetSummary } from '../logic/betSummary'
import type { GameConfig, PlayKind } from '../logic/records'
import { groupReach } from '../logic/connection'
import { roomNameOf } from '../logic/roomKey'
import { showsBigSmall } from '../logic/roundRules'
import { countedBets, currentIssue, lotteryHeading, playKindOf, rulesHint, shownRoomId } from '../logic/workbench'
import { DrawTable } from '../shell/components/DrawTable'
import { formatTimeOfDay } from '../shell/format'
import { RunningButton } from '../shell/components/RunningButton'
import { TrendStrip } from '../shell/components/TrendStrip'
import { DrawFigures } from './workbench/DrawFigures'
import { browserDialogs, gameActions, type GameActions } from './workbench/gameActions'
import { LiveBetSummary } from './workbench/LiveBetSummary'
import { LotterySource } from './workbench/LotterySource'
import { OpenBets } from './workbench/OpenBets'
import { PlaySettingsModal } from './workbench/PlaySettingsModal'
import { PlayersPanel } from './workbench/PlayersPanel'
import { useScoreDesk } from './workbench/scoreDesk'
import { ScoreRecordsPanel } from './workbench/ScoreRecordsPanel'
import { SettledRounds } from './workbench/SettledRounds'
import { useWorkbenchLocal } from './workbench/useWorkbenchLocal'
import { WorkbenchHeader } from './workbench/WorkbenchHeader'
import './workbench/workbench.css'

const kDefaultSpecialRate = 0.085
const kWorkbenchDraws = 16

function Trend({ draws, sumMode, kind }: { draws: Parameters<typeof TrendStrip>[0]['draws']; sumMode: boolean; kind: PlayKind }) {
  if (kind === '混合') {
    return (
      <div className="wb-trend mixed">
        <div>
          <div className="trend-caption">单双 走势</div>
          <TrendStrip draws={draws} sumMode={sumMode} />
        </div>
        <div>
          <div className="trend-caption">大小 走势</div>
          <TrendStrip draws={draws} sumMode={sumMode} bigSmall />
        </div>
      </div>
    )
  }
  return (
    <div className="wb-trend">
      <TrendStrip draws={draws} sumMode={sumMode} bigSmall={showsBigSmall(kind)} />
    </div>
  )
}

function ActionRow({ actions }: { actions: GameActions }) {
  const buttons: ReadonlyArray<{ label: string; title?: string; run: () => unknown; danger?: boolean }> = [
    { label: '查看账单', title: '查看当前账单周期内各场输赢、流水、抽水', run: actions.onViewBill },
    { label: '开新账单', title: '开始新账单周期', run: actions.onOpenBill },
    { label: '结账', title: '导出 Excel 与账单图', run: actions.onCloseBill },
    { label: '清除当期下注', run: actions.onClearBets },
    { label: '一键清空账单', title: '一键清空全员流水/输赢/局数/开奖与上下分记录（余额保留）', run: actions.onClearAllStats, danger: true },
    { label: '测试发图', title: '测试发送走势图', run: actions.onTestImage },
    { label: '删除全部数据', run: actions.onDeleteAll, danger: true },
  ]
  return (
    <div className="wb-actions">
      {buttons.map((b) => (
        <RunningButton key={b.label} label={b.label} title={b.title} className={b.danger ? 'danger-ghost' : 'ghost'} run={b.run} />
      ))}
    </div>
  )
}

// The game of one group: its issue and countdown, start and stop, the manual
// lock, the lottery source, the live bets, the trend, the settled rounds,
// the open bets and the draws. The game data is App's; this page keeps only
// the source fields, the lock seconds, the bill mode, the play kinds and a clock.
export function GameWorkbench() {
  const { state, frame, gameKey } = useFrame()
  const { rooms, gameConfig: config, players, bets, rounds, draws, lottery, settings, gameStatus } = state
  const { api } = frame
  const dialogs = browserDialogs
  const mainRoomId = gameKey
  const local = useWorkbenchLocal(api, mainRoomId, config.linked_room, config.lock_before_sec)
  const actions = useMemo(() => gameActions(frame, gameKey, dialogs), [frame, gameKey, dialogs])
  const [playSettingsOpen, setPlaySettingsOpen] = useState(false)
  const scoreDesk = useScoreDesk()

  const roomId = shownRoomId(state.selectedRoom || rooms[0]?.room_wxid || '', config, rooms)
  const roomName = roomId === '' ? '' : roomNameOf(rooms, roomId)
  const issue = currentIssue(config, lottery)
  const counted = countedBets(bets, players)
  const mainKind = playKindOf(local.playKinds, mainRoomId)
  const specialRate = typeof settings.special_rate === 'number' ? settings.special_rate : kDefaultSpecialRate
  const summary = liveBetSummary({ config, counted, mainRoomId, playKinds: local.playKinds, specialRate, rooms })

  // Every config change: the edit shows at once, then it is stored, on the
  // room's configuration as the program answered it (waited for while the
  // fallback is shown), with only the changed field replaced.
  const applyConfig = async (change: Partial<GameConfig>) => {
    if (gameKey === '') return
    let cfg: GameConfig
    try {
      cfg = await frame.gameConfigWith(gameKey, change)
    } catch (e) {
      frame.setGameStatus(`保存配置失败：${errorText(e)}`)
      return
    }
    await actions.onSave(cfg)
  }
  const showConfig = (change: Partial<GameConfig>) => frame.setGameConfig({ ...frame.getState().gameConfig, ...change })

  const sendBill = async () => {
    try {
      await api.sendBillImage({ roomWxid: gameKey })
      dialogs.alert('账单已发送到群')
    } catch (e) {
      dialogs.alert(`发送账单失败：${errorText(e)}`)
    }
  }
  const lockNow = async () => {
    try {
      // The command's "data:changed" reloads the game.
      await api.manualLockBetting({ roomWxid: gameKey })
    } catch (e) {
      dialogs.alert(`封盘失败：${errorText(e)}`)
    }
  }
  const toggleBillImage = async () => {
    const old = local.billImage
    local.setBillImage(!old)
    try {
      local.setBillImage((await api.setBillImageMode({ on: !old })) === true)
    } catch (e) {
      local.setBillImage(old)
      dialogs.alert(`保存失败：${errorText(e)}`)
    }
  }
  const saveLockSeconds = async (secs: number) => {
    try {
      const stored = await api.setLotteryLockSec({ code: local.lotteryCode, secs })
      if (typeof stored === 'number') local.setLockSeconds(stored)
    } catch (e) {
      dialogs.alert(`保存失败：${errorText(e)}`)
    }
  }
  const savePlayKind = async (kind: PlayKind) => {
    local.setPlayKinds({ ...local.playKinds, [mainRoomId]: kind })
    try {
      await api.setPlayKind({ roomWxid: mainRoomId, kind })
    } catch (e) {
      dialogs.alert(`保存失败：${errorText(e)}`)
    }
  }

  const bigSmall = showsBigSmall(mainKind)
  return (
    <div className="workbench">
      <WorkbenchHeader
        roomName={roomName}
        status={gameStatus}
        reach={groupReach(state.status, state.linkDownSince, formatTimeOfDay)}
        onBack={actions.onBack}
        onRefreshMembers={actions.onRefreshMembers}
        onSendBill={sendBill}
        onPlaySettings={() => setPlaySettingsOpen(true)}
      />

      <section className="card wb-panel">
        <div className="wb-panel-head">
          <div>
            <h2 className="wb-heading">
              <Dice5 size={18} aria-hidden />
              {lotteryHeading(lottery, issue)}
            </h2>
            <div className="hint">{rulesHint(mainKind, local.lockSeconds)}</div>
          </div>
          <div className="wb-controls">
            <RunningButton
              label={config.enabled ? '停止游戏' : '开始游戏'}
              className={config.enabled ? 'danger-ghost' : 'primary'}
              run={() => applyConfig({ enabled: !config.enabled })}
            />
            <RunningButton
              label={config.betting_locked ? '已封盘' : '手动封盘'}
              title="立即封盘当前期（发停止下注+下注清单到群），不等自动倒计时"
              disabled={!config.enabled || config.betting_locked}
              run={lockNow}
            />
            <button
              type="button"
              className={local.billImage ? 'toggle on' : 'toggle'}
              aria-pressed={local.billImage}
              title="开：结算账单/下注清单/私聊账单 发图片（图片发不出来自动回退文本）。关：发文本，超过30行自动分条。点一下即时保存。"
              onClick={() => void toggleBillImage()}
            >
              {`账单${local.billImage ? '图片' : '文字'}`}
            </button>
          </div>
        </div>

        <LotterySource
          api={api}
          dialogs={dialogs}
          url={local.url}
          setUrl={local.setUrl}
          token={local.token}
          setToken={local.setToken}
        />
        <DrawFigures lottery={lottery} draws={draws} outage={state.drawOutage} config={config} mainKind={mainKind} now={local.now} />
        <LiveBetSummary summary={summary} />
        <Trend draws={draws} sumMode={config.sum_mode} kind={mainKind} />
        <ActionRow actions={actions} />
      </section>

      <div className="wb-columns">
        <section className="card">
          <SettledRounds rounds={rounds} rakeRate={config.rake_rate} />
        </section>
        <div className="wb-side">
          <section className="card">
            <OpenBets issue={issue} bets={bets} counted={counted} mainKind={mainKind} />
          </section>
          <section className="card">
            <div className="block-head">
              <h3 className="card-title">开奖记录</h3>
              <span className="card-note">接口实时拉取</span>
            </div>
            <DrawTable draws={draws} limit={kWorkbenchDraws} sumMode={config.sum_mode} bigSmall={bigSmall} />
          </section>
        </div>
      </div>

      {/* The players grid and, below it, the score records panel. */}
      <PlayersPanel desk={scoreDesk} />
      <ScoreRecordsPanel desk={scoreDesk} />

      {playSettingsOpen && (
        <PlaySettingsModal
          lottery={lottery}
          config={config}
          lotteryCode={local.lotteryCode}
          lockSeconds={local.lockSeconds}
          mainKind={mainKind}
          showConfig={showConfig}
          saveConfig={(change) => void applyConfig(change)}
          setLockSeconds={local.setLockSeconds}
          saveLockSeconds={(secs) => void saveLockSeconds(secs)}
          savePlayKind={(kind) => void savePlayKind(kind)}
          onClose={() => setPlaySettingsOpen(false)}
        />
      )}
    </div>
  )
}
