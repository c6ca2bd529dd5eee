// The pause after a change refresh before the next may start. A burst of
// changes (a flood of chat bets sends one per stored batch) thus costs the
// program one refresh per pause at most, whatever the rate of the burst.
export const kChangeRefreshGap = 500

export interface RefreshTimers {
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

const pageTimers: RefreshTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}

// Runs `refresh` for a stream of "something changed" notices: at most one
// run at a time and at most one waiting, which takes every notice heard
// since the last run started. A run starts at once when none ran in the last
// `gapMs`; otherwise when the pause after the last one is over. Every notice
// is thus followed by a run that starts after it, so the last change is
// always shown. The pause is counted from the end of a run, so a slow
// program gets its time back between two runs instead of being asked again
// the moment it answers.
export class ChangeRefresh {
  private inFlight = false
  private pending = false
  private pause: unknown = null
  private stopped = false

  constructor(
    private readonly refresh: () => Promise<void>,
    private readonly gapMs: number = kChangeRefreshGap,
    private readonly timers: RefreshTimers = pageTimers,
  ) {}

  readonly request = (): void => {
    if (this.stopped) return
    this.pending = true
    this.pump()
  }

  // No run starts after this; one in flight ends on its own.
  stop(): void {
    this.stopped = true
    this.pending = false
    if (this.pause !== null) this.timers.clearTimeout(this.pause)
    this.pause = null
  }

  private pump(): void {
    if (this.stopped || !this.pending || this.inFlight || this.pause !== null) return
    this.pending = false
    this.inFlight = true
    void this.refresh()
      .catch(() => {
        // A refresh shows its own failures (fallback values); the next
        // notice tries again.
      })
      .finally(() => {
        this.inFlight = false
        if (this.stopped) return
        this.pause = this.timers.setTimeout(() => {
          this.pause = null
          this.pump()
        }, this.gapMs)
      })
  }
}
