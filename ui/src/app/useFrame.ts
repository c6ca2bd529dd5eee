import { createContext, useContext, useSyncExternalStore } from 'react'
import { gameKeyOf, type Frame, type FrameState } from './frame'

export const FrameContext = createContext<Frame | null>(null)

export interface FrameView {
  // Everything App holds, as of this render.
  state: FrameState
  // App's operations (loads, navigation, connection, setters) and `api`.
  frame: Frame
  gameKey: string
}

// How a screen reaches App: its state (re-rendering on every change) and its
// operations. Commands go through frame.api, never the bridge.
export function useFrame(): FrameView {
  const frame = useContext(FrameContext)
  if (frame === null) throw new Error('useFrame outside App')
  const state = useSyncExternalStore(frame.subscribe, frame.getState)
  return { state, frame, gameKey: gameKeyOf(state) }
}

// The command wrappers alone, for components that need no state (and so do
// not re-render on every change of it).
export function useApi(): Frame['api'] {
  const frame = useContext(FrameContext)
  if (frame === null) throw new Error('useApi outside App')
  return frame.api
}
