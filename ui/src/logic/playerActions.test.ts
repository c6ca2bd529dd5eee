import { describe, expect, it } from 'vitest'
import { adjustStatus, agentBindingOf, bindAgentPrompt, parseAdjustAmount, roleStatus } from './playerActions'
import { player } from './testFixtures'

describe('score dialog', () => {
  it.each([
    ['-50', -50, '张三 下分 50'],
    ['100', 100, '张三 上分 100'],
    ['', 0, '张三 下分 0'],
    ['  ', 0, '张三 下分 0'],
    ['1.5', 1.5, '张三 上分 1.5'],
  ])('amount %j', (text, delta, status) => {
    expect(parseAdjustAmount(text)).toBe(delta)
    expect(adjustStatus('张三', delta)).toBe(status)
  })

  it.each(['abc', '1e999', '--1'])('%j moves nothing', (text) => {
    expect(parseAdjustAmount(text)).toBeNull()
  })
})

describe('roles and binding', () => {
  it.each([
    ['chief', true, 'A 已设为总管'],
    ['superAdmin', false, 'A 已取消超级管理员'],
    ['betBan', false, 'A 已解除下注限制'],
    ['shill', true, 'A 已设为水军（流水不计入后台账单）'],
  ] as const)('%s %s', (role, on, want) => {
    expect(roleStatus(role, 'A', on)).toBe(want)
  })

  it('prompts with the current superior', () => {
    expect(bindAgentPrompt(player('x', { agent_id: 'boss', agent_name: '老板' }))).toEqual({
      message: '当前上级：老板\n\n输入上级(管理)的 UID，留空 = 解绑：',
      preset: 'boss',
    })
    expect(bindAgentPrompt(player('x')).message).toBe('输入上级(管理)的 UID，留空 = 解绑：')
  })

  const players = [player('boss', { player_name: '老板' }), player('noname', { player_name: '' })]
  it.each([
    ['   ', { agentId: '', agentName: '', status: '已解绑上级' }],
    [' boss ', { agentId: 'boss', agentName: '老板', status: '已绑定上级：老板' }],
    ['noname', { agentId: 'noname', agentName: 'noname', status: '已绑定上级：noname' }],
    ['ghost', { agentId: 'ghost', agentName: '', status: '已绑定上级：ghost' }],
  ])('answer %j', (answer, want) => {
    expect(agentBindingOf(answer, players)).toEqual(want)
  })
})
