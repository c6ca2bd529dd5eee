export const kRowMenuWidth = 170
const kItemHeight = 30
const kPadding = 10
const kGap = 6
const kMargin = 8

export interface TriggerBox {
  top: number
  bottom: number
  right: number
}

// Where the open menu goes, in window coordinates: right-aligned to the
// trigger and kept inside the window; below the trigger unless it would
// reach past the window's bottom, then above it (never above the margin).
export function rowMenuPlacement(
  trigger: TriggerBox,
  itemCount: number,
  viewport: { width: number; height: number },
): { left: number; top: number } {
  const height = itemCount * kItemHeight + kPadding
  const left = Math.min(Math.max(kMargin, trigger.right - kRowMenuWidth), viewport.width - kRowMenuWidth - kMargin)
  const below = trigger.bottom + kGap
  const top = below + height > viewport.height ? Math.max(kMargin, trigger.top - kGap - height) : below
  return { left, top }
}
