import { Database, Dice5, Power, RefreshCw, Settings, Users, X, type LucideIcon } from 'lucide-react'
import type { ReactNode } from 'react'
import { isGamePage } from '../app/frame'
import { connectionTone, offersConnect, secretRefusalText } from '../logic/connection'
import { useFrame } from '../app/useFrame'
import { NavItem } from './components/NavItem'
import { Spinner } from './components/Spinner'
import { pageSubtitle, pageTitle, statusLabel } from './format'
import type { PageId } from '../app/pages'

interface NavEntry {
  page: PageId
  icon: LucideIcon
  label: string
  count: (stats: { enabled_room_count: number; today_log_count: number }) => number
}

const kNavigation: NavEntry[] = [
  { page: 'dashboard', icon: Dice5, label: '概览', count: () => 0 },
  { page: 'rooms', icon: Users, label: '监控群', count: (s) => s.enabled_room_count },
  { page: 'rawLogs', icon: Database, label: '消息日志', count: (s) => s.today_log_count },
  { page: 'settings', icon: Settings, label: '设置', count: () => 0 },
]

function Sidebar() {
  const { state, frame } = useFrame()
  const { status } = state
  const tone = connectionTone(status)
  const dot = tone === 'ok' ? 'dot ok' : tone === 'idle' ? 'dot' : 'dot warn'
  return (
    <aside className="sidebar">
      <div className="brand">
        <span className="brand-logo">
          <Dice5 size={20} aria-hidden />
        </span>
        <div>
          <div className="brand-name">ZELK助手</div>
          <div className="brand-sub">群聊彩票助手</div>
        </div>
      </div>
      <nav className="nav">
        {kNavigation.map((entry) => (
          <NavItem
            key={entry.page}
            icon={entry.icon}
            label={entry.label}
            count={entry.count(state.stats)}
            active={state.page === entry.page}
            onSelect={() => frame.goTo(entry.page)}
          />
        ))}
      </nav>
      <div className="status-box">
        <span className={dot} aria-hidden />
        <div>
          <div className="status-label">{statusLabel(status)}</div>
          <div className="status-nick">{status.nickname || '未登录'}</div>
        </div>
      </div>
    </aside>
  )
}

function TopBar() {
  const { state, frame } = useFrame()
  const { page, busy, status } = state
  const connect = offersConnect(status)
  return (
    <header className="topbar">
      <div>
        <h1 className="page-title">{pageTitle(page)}</h1>
        <div className="page-subtitle">{pageSubtitle(page)}</div>
      </div>
      <div className="topbar-actions">
        <button
          type="button"
          className="icon"
          title="刷新"
          aria-label="刷新"
          disabled={busy}
          onClick={() => void frame.refreshAll({ game: isGamePage(frame.getState().page) })}
        >
          <RefreshCw size={16} aria-hidden />
        </button>
        {connect ? (
          <button type="button" className="primary" disabled={busy} onClick={() => void frame.connect()}>
            {busy ? <Spinner /> : <Power size={16} aria-hidden />}
            连接 Marlo
          </button>
        ) : (
          <button type="button" className="danger-ghost" disabled={busy} onClick={() => void frame.disconnect()}>
            {busy ? <Spinner /> : <X size={16} aria-hidden />}
            断开
          </button>
        )}
      </div>
    </header>
  )
}

// The container each page sits in.
function pageContainer(page: PageId, screen: ReactNode): ReactNode {
  switch (page) {
    case 'dashboard':
      return screen
    case 'game':
      return <div className="page-scroll game-scroll">{screen}</div>
    case 'bill':
      return <div className="page-scroll bill-scroll">{screen}</div>
    default:
      return <div className="page-fill">{screen}</div>
  }
}

// The frame around the screens: side bar, top bar and the current page.
// On "game" both bars are hidden and the workbench fills the window.
export function Shell({ screen, overlays }: { screen: ReactNode; overlays: ReactNode }) {
  const { state } = useFrame()
  const game = state.page === 'game'
  return (
    <div className={game ? 'app game-mode' : 'app'}>
      {!game && <Sidebar />}
      <main className="main">
        {state.secretRefused !== null && (
          <div className="secret-refused" role="alert">
            {secretRefusalText(state.secretRefused.missing, window.location.origin)}
          </div>
        )}
        {!game && <TopBar />}
        {pageContainer(state.page, screen)}
      </main>
      {overlays}
    </div>
  )
}
