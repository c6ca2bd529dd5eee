// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import { RunningButton } from './RunningButton'

describe('a button of an action', () => {
  afterEach(cleanup)

  it.each([
    ['answers', (finish: { resolve: () => void; reject: () => void }) => finish.resolve()],
    ['fails', (finish: { resolve: () => void; reject: () => void }) => finish.reject()],
  ])('is busy, and takes no second click, until its action %s', async (_, end) => {
    let runs = 0
    const finish = { resolve: () => {}, reject: () => {} }
    const run = () =>
      new Promise<void>((resolve, reject) => {
        runs += 1
        finish.resolve = resolve
        finish.reject = reject
      })
    render(<RunningButton label="测试发图" run={run} />)
    const button = screen.getByRole('button', { name: '测试发图' }) as HTMLButtonElement
    expect(button.disabled).toBe(false)
    await act(async () => fireEvent.click(button))
    expect([button.disabled, button.getAttribute('aria-busy')]).toEqual([true, 'true'])
    await act(async () => fireEvent.click(button))
    expect(runs).toBe(1)
    await act(async () => end(finish))
    expect([button.disabled, runs]).toEqual([false, 1])
  })

  it('starts one action for a double click that lands before it shows itself busy', async () => {
    let runs = 0
    const run = () =>
      new Promise<void>(() => {
        runs += 1
      })
    render(<RunningButton label="手动封盘" run={run} />)
    const button = screen.getByRole('button', { name: '手动封盘' })
    await act(async () => {
      fireEvent.click(button)
      fireEvent.click(button)
    })
    expect(runs).toBe(1)
  })

  it('stays disabled for a reason of its own', async () => {
    let runs = 0
    render(<RunningButton label="已封盘" disabled run={() => (runs += 1)} />)
    const button = screen.getByRole('button', { name: '已封盘' }) as HTMLButtonElement
    await act(async () => fireEvent.click(button))
    expect([button.disabled, runs]).toEqual([true, 0])
  })
})
