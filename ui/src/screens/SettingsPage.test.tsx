// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import { fallbackSettings } from '../app/settingsTable'
import { Frame } from '../app/frame'
import { FrameContext } from '../app/useFrame'
import type { AppSettings } from '../logic/records'
import { SettingsPage } from './SettingsPage'
import { fakeApi, type Answers } from './testApi'

const stored: AppSettings = { ...fallbackSettings, bot_account: 'kept', trend_cols: 20, raw_log_retention_days: 3 }

function shown(answers: Answers) {
  const fake = fakeApi(answers)
  const frame = new Frame(fake.api)
  render(
    <FrameContext.Provider value={frame}>
      <SettingsPage />
    </FrameContext.Provider>,
  )
  const saves = () => screen.getAllByRole('button', { name: '保存设置' }) as HTMLButtonElement[]
  return { fake, frame, saves }
}

describe('settings screen', () => {
  afterEach(cleanup)

  it('keeps both saves disabled until the stored settings were loaded', async () => {
    const { fake, frame, saves } = shown({})
    expect(saves().map((b) => b.disabled)).toEqual([true, true])

    // A refresh whose get_settings fails leaves the fallbacks, still unsaveable,
    // and a save asked for anyway stores nothing.
    await act(() => frame.refreshAll())
    expect(saves().map((b) => b.disabled)).toEqual([true, true])
    await act(() => frame.saveSettings())
    expect(fake.names()).not.toContain('saveSettings')
  })

  it('saves the whole record as edited, the keys it does not show included', async () => {
    const { fake, frame, saves } = shown({ getSettings: () => stored, saveSettings: () => null })
    await act(() => frame.refreshAll())
    expect(saves().map((b) => b.disabled)).toEqual([false, false])

    const cols = screen.getByLabelText(/走势图列数/) as HTMLInputElement
    fireEvent.change(cols, { target: { value: '' } })
    // The box shows what is typed; the record takes the box's fallback.
    expect(cols.value).toBe('')
    expect(frame.getState().settings.trend_cols).toBe(15)
    fireEvent.change(cols, { target: { value: '50' } })
    fireEvent.blur(cols)
    expect(cols.value).toBe('40')
    expect(screen.getByText('走势图列数（宽）· 当前比例 4.00 : 1')).toBeTruthy()

    await act(async () => fireEvent.click(saves()[1]))
    const save = fake.calls.find((c) => c.name === 'saveSettings')
    expect(save?.args).toEqual({ settings: { ...stored, trend_cols: 40 } })
    expect(frame.getState().runLog[0]).toEqual({ level: 'ok', msg: '设置已保存' })
  })

  it('rounds a fraction in a whole-number box down, so the rest of the save still goes', async () => {
    const { fake, frame, saves } = shown({ getSettings: () => stored, saveSettings: () => null })
    await act(() => frame.refreshAll())

    fireEvent.change(screen.getByLabelText('日志保留天数'), { target: { value: '7.9' } })
    fireEvent.change(screen.getByLabelText(/走势图行数/), { target: { value: '5.5' } })
    fireEvent.change(screen.getByLabelText('日志最大条数'), { target: { value: '300' } })
    await act(async () => fireEvent.click(saves()[0]))

    const save = fake.calls.find((c) => c.name === 'saveSettings')
    expect(save?.args).toEqual({
      settings: { ...stored, raw_log_retention_days: 7, trend_rows: 5, raw_log_max_count: 300 },
    })
    // Sent as JSON integers, which is what the program takes for these fields.
    expect(JSON.stringify(save?.args)).toContain('"raw_log_retention_days":7,')
  })

  it('tells a refused save in the card of the button pressed', async () => {
    const { frame, saves } = shown({
      getSettings: () => stored,
      saveSettings: () => {
        throw '日志保留天数（raw_log_retention_days）须在 0 到 3650 之间'
      },
    })
    await act(() => frame.refreshAll())
    const cardOf = (el: Element) => el.closest('section')?.querySelector('.card-title')?.textContent
    for (const [button, card] of [
      [1, 'Marlo 对接设置'],
      [0, '监控设置'],
    ] as const) {
      await act(async () => fireEvent.click(saves()[button]))
      const alerts = screen.getAllByRole('alert')
      expect(alerts.map(cardOf)).toEqual([card])
      expect(alerts[0].textContent).toContain('raw_log_retention_days')
    }
  })
})
