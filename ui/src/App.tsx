import { useEffect, useState, type ReactNode } from 'react'
import { api as realApi, type Api } from './api/api'
import { BillPage } from './screens/BillPage'
import { DashboardPage } from './screens/DashboardPage'
import { GameWorkbench } from './screens/GameWorkbench'
import { RawLogDetailModal } from './screens/RawLogDetailModal'
import { RawLogsPage } from './screens/RawLogsPage'
import { RoomsPage } from './screens/RoomsPage'
import { SettingsPage } from './screens/SettingsPage'
import type { PageId } from './app/pages'
import { Frame } from './app/frame'
import { FrameContext, useFrame } from './app/useFrame'
import { RelayLoginModal } from './shell/RelayLoginModal'
import { Shell } from './shell/Shell'

// One screen module per page.
function screenOf(page: PageId): ReactNode {
  switch (page) {
    case 'dashboard':
      return <DashboardPage />
    case 'rooms':
      return <RoomsPage />
    case 'rawLogs':
      return <RawLogsPage />
    case 'game':
      return <GameWorkbench />
    case 'bill':
      return <BillPage />
    case 'settings':
      return <SettingsPage />
  }
}

function Page() {
  const { state } = useFrame()
  return (
    <Shell
      screen={screenOf(state.page)}
      overlays={
        <>
          <RawLogDetailModal />
          <RelayLoginModal />
        </>
      }
    />
  )
}

// The root of the page: one Frame for the life of the page, started on mount.
export function App({ api = realApi }: { api?: Api }) {
  const [frame] = useState(() => new Frame(api))
  useEffect(() => frame.start(), [frame])
  return (
    <FrameContext.Provider value={frame}>
      <Page />
    </FrameContext.Provider>
  )
}
