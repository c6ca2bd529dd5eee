import type { Api } from '../../api/api'
import { errorText } from '../../app/runLog'
import { lotteryPresets, needsLotteryToken, presetForUrl, presetSwitchConfirm } from '../../logic/lotteryPresets'
import type { Dialogs } from './gameActions'

interface LotterySourceProps {
  api: Api
  dialogs: Dialogs
  url: string
  setUrl: (url: string) => void
  token: string
  setToken: (token: string) => void
}

// Where the draws come from: a preset or an address typed by hand, the check
// of that source, and the token of a source that needs one.
export function LotterySource({ api, dialogs, url, setUrl, token, setToken }: LotterySourceProps) {
  const choose = async (value: string) => {
    const preset = lotteryPresets.find((p) => p.url === value)
    // "自定义…" changes nothing: the address field stays as it is.
    if (preset === undefined) return
    setUrl(preset.url)
    if (!dialogs.confirm(presetSwitchConfirm(preset))) return
    try {
      const base = await api.setLotteryUrl({ url: preset.url })
      dialogs.alert(`已切换到 ${preset.label}\n接口基址：${base}`)
    } catch (e) {
      dialogs.alert(`切换失败：${errorText(e)}`)
    }
  }
  const saveUrl = async () => {
    try {
      const base = await api.setLotteryUrl({ url })
      dialogs.alert(`已保存开奖网址\n接口基址：${base}`)
    } catch (e) {
      dialogs.alert(`保存失败：${errorText(e)}`)
    }
  }
  const check = async () => {
    try {
      dialogs.alert(await api.checkLotterySource())
    } catch (e) {
      dialogs.alert(`检查未通过：\n${errorText(e)}`)
    }
  }
  const saveToken = async () => {
    try {
      dialogs.alert(await api.setLotteryToken({ token }))
    } catch (e) {
      dialogs.alert(`保存失败：${errorText(e)}`)
    }
  }

  return (
    <div className="lottery-source">
      <label className="inline-field">
        <span>彩种</span>
        <select
          value={presetForUrl(url)?.url ?? ''}
          title="切换彩种。机器人按这里的设置拉开奖并结算。"
          onChange={(e) => void choose(e.target.value)}
        >
          {lotteryPresets.map((p) => (
            <option key={p.url} value={p.url}>
              {p.label}
            </option>
          ))}
          <option value="">自定义…</option>
        </select>
      </label>
      <span className="hint">选「自定义…」可手填下面的网址</span>
      <label className="inline-field grow">
        <span>网址</span>
        <input
          type="text"
          value={url}
          placeholder={lotteryPresets[0].url}
          title="填开奖网页地址即可（如 https://域名/lottery/2/1060），系统自动识别分类与彩种"
          onChange={(e) => setUrl(e.target.value)}
        />
      </label>
      <button type="button" className="ghost small" onClick={() => void saveUrl()}>
        保存网址
      </button>
      <button type="button" className="ghost small" title="用当前网址/Token 立刻拉一次开奖，验证配置对不对" onClick={() => void check()}>
        检查
      </button>
      {needsLotteryToken(url) && (
        <>
          <label className="inline-field grow">
            <span>Token</span>
            <input
              type="password"
              autoComplete="off"
              value={token}
              placeholder="粘贴 Bearer Token（带不带 Bearer 前缀都行）。24 小时过期，过期后开奖会停更"
              title="该开奖源需要鉴权，Token 由官方页面获取"
              onChange={(e) => setToken(e.target.value)}
            />
          </label>
          <button type="button" className="ghost small" onClick={() => void saveToken()}>
            保存Token
          </button>
        </>
      )}
    </div>
  )
}
