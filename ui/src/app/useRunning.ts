import { useCallback, useEffect, useRef, useState } from 'react'

// Whether an action started from this component still runs, and how to start
// it: while it runs, `running` is true (its button shows that it is busy and
// takes no second click); it ends with the action, failed or not. What the
// action answers goes to the status line through the frame, newest call first.
export function useRunning(action: () => unknown): { running: boolean; start: () => void } {
  const [running, setRunning] = useState(false)
  const mounted = useRef(true)
  useEffect(() => {
    mounted.current = true
    return () => {
      mounted.current = false
    }
  }, [])
  const latest = useRef(action)
  latest.current = action
  // Set at once, not at the next render: two clicks that land before the
  // button shows itself disabled still start one action.
  const inFlight = useRef(false)
  const start = useCallback(() => {
    if (inFlight.current) return
    inFlight.current = true
    setRunning(true)
    void Promise.resolve()
      .then(() => latest.current())
      .catch(() => {
        // The action says on its own status line how it failed.
      })
      .finally(() => {
        inFlight.current = false
        if (mounted.current) setRunning(false)
      })
  }, [])
  return { running, start }
}
