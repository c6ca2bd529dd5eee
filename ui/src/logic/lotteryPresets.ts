// The lottery sources the workbench offers in its selector. The site of the
// first one is the store's built-in default source; the others point at
// placeholder sites that an installation replaces with its own.

export interface LotteryPreset {
  label: string
  url: string
  intervalSec: number
  needToken: boolean
}

const kDefaultSite = 'https://lottery.example.com'
const kSecondSite = 'https://draws.example.net'
const kThirdSite = 'https://results.example.org'
const kTokenSite = 'https://secure-draws.example.org'

export const lotteryPresets: readonly LotteryPreset[] = [
  { label: '澳门幸运5（3分钟一期）', url: `${kDefaultSite}/lottery/2/1060`, intervalSec: 180, needToken: false },
  { label: '澳门幸运28（3分钟一期）', url: `${kSecondSite}/lottery/5/1058`, intervalSec: 180, needToken: false },
  { label: '加拿大28（3.5分钟一期）', url: `${kThirdSite}/lottery/5/10091`, intervalSec: 210, needToken: false },
  { label: '紫瞳开奖（3分钟 · 需Token）', url: `${kTokenSite}/lottery/28/28`, intervalSec: 180, needToken: true },
]

export function needsLotteryToken(url: string): boolean {
  return url.includes('/lottery/28/')
}

// The number that keys a source's lock seconds: 10091 for ".../lottery/5/10091";
// 0 when the address has no "/lottery/{digits}/{digits}" part.
export function lotteryCodeOf(url: string): number {
  const m = /\/lottery\/\d+\/(\d*)/.exec(url)
  return m === null || m[1] === '' ? 0 : Number(m[1])
}

// The preset the selector shows for the address field; null shows "自定义…".
export function presetForUrl(url: string): LotteryPreset | null {
  return lotteryPresets.find((p) => p.url === url) ?? null
}

// The lines of the confirmation asked before switching to a preset.
export function presetSwitchConfirm(preset: LotteryPreset): string {
  const lines = [`切换到「${preset.label}」？`, '', `开奖间隔 ${preset.intervalSec} 秒。`]
  if (preset.needToken) {
    lines.push('这个源需要 Token（24 小时过期），切换后请在下方粘贴 Token 并保存，再点「检查」。')
  }
  lines.push('注意：App 端彩种要在后台「走势图开奖数据源」里切成同一个，否则群里显示的走势与机器人结算会对不上。')
  return lines.join('\n')
}
