import { describe, expect, it } from 'vitest'
import { lotteryCodeOf, lotteryPresets, needsLotteryToken, presetForUrl, presetSwitchConfirm } from './lotteryPresets'

describe('lottery source', () => {
  it.each([
    ['https://a.example/lottery/5/10091', 10091, false],
    ['https://a.example/lottery/28/28?x=1', 28, true],
    ['https://a.example/lottery/2/', 0, false],
    ['https://a.example/lottery/x/1060', 0, false],
    ['', 0, false],
  ])('%j has code %i, token %s', (url, code, token) => {
    expect(lotteryCodeOf(url)).toBe(code)
    expect(needsLotteryToken(url)).toBe(token)
  })

  it('the first preset is the store default source and each preset path ends in its code', () => {
    expect(lotteryPresets[0].url).toBe('https://lottery.example.com/lottery/2/1060')
    expect(lotteryPresets.map((p) => lotteryCodeOf(p.url))).toEqual([1060, 1058, 10091, 28])
    expect(lotteryPresets.map((p) => needsLotteryToken(p.url))).toEqual(lotteryPresets.map((p) => p.needToken))
  })

  it('shows a preset only for its exact address', () => {
    expect(presetForUrl(lotteryPresets[2].url)).toBe(lotteryPresets[2])
    expect(presetForUrl(lotteryPresets[2].url + '/')).toBeNull()
  })

  it('asks about the token only for a source that needs one', () => {
    expect(presetSwitchConfirm(lotteryPresets[2]).split('\n')).toEqual([
      '切换到「加拿大28（3.5分钟一期）」？',
      '',
      '开奖间隔 210 秒。',
      '注意：App 端彩种要在后台「走势图开奖数据源」里切成同一个，否则群里显示的走势与机器人结算会对不上。',
    ])
    expect(presetSwitchConfirm(lotteryPresets[3]).split('\n')[3]).toContain('这个源需要 Token')
  })
})
