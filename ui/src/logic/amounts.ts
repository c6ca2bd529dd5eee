// Number texts of the game screens that do not go through the shell's
// formatAmount: these keep a plain two-decimal form and mark gains with "+"
// by their own rules (some already at zero, some only above it).

export type Tone = 'tone-dan' | 'tone-shuang' | 'tone-ok' | 'tone-warn' | 'is-zero' | ''

// A shown figure with its colour class.
export interface Figure {
  text: string
  tone: Tone
}

export function fixed2(n: number): string {
  return n.toFixed(2)
}

export function fixed0(n: number): string {
  return n.toFixed(0)
}

// "+" before a gain or an even result: +0.00, +5.00, -5.00.
export function plusFromZero(n: number): string {
  return (n >= 0 ? '+' : '') + fixed2(n)
}

// tone-ok for a gain or an even result, tone-dan for a loss.
export function toneFromZero(n: number): Tone {
  return n >= 0 ? 'tone-ok' : 'tone-dan'
}

export function sumOf<T>(items: readonly T[], value: (item: T) => number): number {
  let total = 0
  for (const item of items) total += value(item)
  return total
}
