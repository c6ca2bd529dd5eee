import { describe, expect, it } from 'vitest'
import { rowMenuPlacement } from './rowMenuPlacement'

const viewport = { width: 1200, height: 800 }

describe('rowMenuPlacement', () => {
  it.each([
    // trigger (top, bottom, right), items → left, top
    ['below, right-aligned', { top: 100, bottom: 132, right: 600 }, 4, { left: 430, top: 138 }],
    ['kept off the left edge', { top: 100, bottom: 132, right: 100 }, 4, { left: 8, top: 138 }],
    ['kept off the right edge', { top: 100, bottom: 132, right: 1300 }, 4, { left: 1022, top: 138 }],
    // 5 items are 160 px high: 732 + 6 + 160 > 800, so it ends 6 px above the trigger.
    ['near the bottom opens upwards', { top: 700, bottom: 732, right: 600 }, 5, { left: 430, top: 534 }],
    ['exactly fitting stays below', { top: 600, bottom: 634, right: 600 }, 5, { left: 430, top: 640 }],
    ['upwards but not above 8 px', { top: 60, bottom: 760, right: 600 }, 5, { left: 430, top: 8 }],
  ])('%s', (_name, trigger, items, at) => {
    expect(rowMenuPlacement(trigger, items, viewport)).toEqual(at)
  })
})
