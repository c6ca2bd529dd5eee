import { describe, expect, it } from 'vitest'
import { fallbackStatus } from '../app/fallbacks'
import { fileNameOf, formatAmount, formatDateTime, signedTone, statusLabel } from './format'

const localSeconds = (...parts: [number, number, number, number, number, number?]) =>
  new Date(parts[0], parts[1] - 1, parts[2], parts[3], parts[4], parts[5] ?? 0).getTime() / 1000

describe('formatAmount', () => {
  it.each([
    [0.0000004, false, '0.00'],
    [-0.0000004, true, '0.00'],
    [3, true, '+3.00'],
    [-3, true, '-3.00'],
    [3, false, '3.00'],
    [-3, false, '-3.00'],
    [1234.567, false, '1234.57'],
  ])('%s (signed %s) is %s', (value, signed, text) => {
    expect(formatAmount(value, signed)).toBe(text)
  })
})

describe('signedTone', () => {
  it.each([
    [5, false, ''],
    [5, true, 'tone-ok'],
    [-5, true, 'tone-dan'],
    [0.0000004, true, ''],
  ])('%s (signed %s) is "%s"', (value, signed, tone) => {
    expect(signedTone(value, signed)).toBe(tone)
  })
})

describe('formatDateTime', () => {
  it.each([
    [0, '-'],
    [undefined, '-'],
    [localSeconds(2024, 1, 2, 9, 5, 59), '2024-01-02 09:05'],
    [localSeconds(2023, 12, 31, 23, 59), '2023-12-31 23:59'],
  ])('%s is %s', (seconds, text) => {
    expect(formatDateTime(seconds)).toBe(text)
  })
})

describe('fileNameOf', () => {
  it.each([
    ['', ''],
    ['C:\\Users\\op\\data\\x.db', 'x.db'],
    ['/home/op/data/vond.db', 'vond.db'],
    ['/home/op/data/', '/home/op/data/'],
    ['plain.txt', 'plain.txt'],
  ])('%s gives %s', (path, name) => {
    expect(fileNameOf(path)).toBe(name)
  })
})

describe('statusLabel', () => {
  it.each([
    ['idle', false, '未启动'],
    ['listening', false, '等待注入回调'],
    ['injected', false, '已注入，等待登录'],
    ['logged_in', false, '等待 Marlo 登录'], // the client logged out
    ['logged_in', true, '机器人已登录'],
    ['idle', true, '机器人已登录'],
    ['listening', true, '机器人已登录'],
    ['constructor', false, ''],
    ['other', false, ''],
  ])('%s (connected %s) reads %s', (state, connected, label) => {
    expect(statusLabel({ ...fallbackStatus, state, connected })).toBe(label)
  })
})
