import { describe, expect, it } from 'vitest'
import programGameConfig from '../../../src/db/game_config.h?raw'
import programSettings from '../../../src/db/settings.h?raw'
import pageRecords from '../logic/records.ts?raw'
import { defaultGameConfig } from './gameConfigTable'
import { fallbackSettings } from './settingsTable'

// The page sends these records back whole: a key the program's table has
// and the page's lacks would be reset at every save, and one only the page
// has is dropped. The record types and the page's tables hold the program's
// keys in the program's order.
describe("the page's record tables hold the program's keys", () => {
  function recordKeys(record: string): string[] {
    const body = new RegExp(`export interface ${record} \\{([^}]*)\\}`).exec(pageRecords)
    if (!body) throw new Error(`${record} is not in records.ts`)
    return [...body[1].matchAll(/^\s*(\w+):/gm)].map((m) => m[1])
  }

  function programKeys(header: string, table: string, key: RegExp): string[] {
    const body = new RegExp(`inline constexpr std::array<\\w+, \\d+> ${table}\\{\\{([\\s\\S]*?)\\}\\};`).exec(header)
    if (!body) throw new Error(`${table} is not in its header`)
    return [...body[1].matchAll(key)].map((m) => m[1])
  }

  it.each([
    ['AppSettings', programKeys(programSettings, 'kSettingFields', /\.key = "(\w+)"/g), Object.keys(fallbackSettings)],
    [
      'GameConfig',
      programKeys(programGameConfig, 'kGameConfigFields', /\{"(\w+)", &GameConfig::/g),
      Object.keys(defaultGameConfig()),
    ],
  ])('%s', (record, keys, tableKeys) => {
    expect(keys.length).toBeGreaterThan(10)
    expect(recordKeys(record)).toEqual(keys)
    expect(tableKeys).toEqual(keys)
  })
})
