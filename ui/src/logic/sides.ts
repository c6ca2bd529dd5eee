import type { PlayKind } from './records'
import { kDirBig, kDirEven, kDirOdd, kDirSmall, showsBigSmall } from './roundRules'

// The two words of a kind's sides: the first is the 单 side (odd, small).
export function sideWords(kind: PlayKind): readonly [string, string] {
  return showsBigSmall(kind) ? [kDirSmall, kDirBig] : [kDirOdd, kDirEven]
}

// "小" is played and coloured as the 单 side, "大" as the 双 side.
export function isDanSide(direction: string): boolean {
  return direction === kDirOdd || direction === kDirSmall
}

export function isShuangSide(direction: string): boolean {
  return direction === kDirEven || direction === kDirBig
}
