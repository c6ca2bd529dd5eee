import { ArrowLeft, RefreshCw, Send, Settings2 } from 'lucide-react'
import type { GroupReach } from '../../logic/connection'
import { RunningButton } from '../../shell/components/RunningButton'

interface WorkbenchHeaderProps {
  roomName: string
  status: string
  // Whether the bot reaches the groups, told beside the room's name.
  reach: GroupReach
  onBack: () => void
  onRefreshMembers: () => Promise<void>
  onSendBill: () => Promise<void>
  onPlaySettings: () => void
}

export function WorkbenchHeader({ roomName, status, reach, onBack, onRefreshMembers, onSendBill, onPlaySettings }: WorkbenchHeaderProps) {
  return (
    <header className="wb-header">
      <button type="button" className="ghost" onClick={onBack}>
        <ArrowLeft size={16} aria-hidden />
        返回群列表
      </button>
      <div className="wb-title">
        <div className="wb-room">
          <h1>{roomName || '游戏工作台'}</h1>
          <span className="badge info">彩票</span>
          <span className={`status-pill ${reach.tone} wb-reach`} role="status">
            <span className="status-pill-dot" aria-hidden />
            {reach.text}
          </span>
        </div>
        <div className="wb-status">{status}</div>
      </div>
      <div className="wb-header-actions">
        <RunningButton label="刷新成员" icon={<RefreshCw size={16} aria-hidden />} run={onRefreshMembers} />
        <RunningButton
          label="手动发账单"
          title="把最近一期的开奖账单图片重新发到群"
          icon={<Send size={16} aria-hidden />}
          run={onSendBill}
        />
        <button type="button" className="ghost" onClick={onPlaySettings}>
          <Settings2 size={16} aria-hidden />
          玩法设置
        </button>
      </div>
    </header>
  )
}
