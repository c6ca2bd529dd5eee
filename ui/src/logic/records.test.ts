import { describe, expect, expectTypeOf, it } from 'vitest'
import programGameConfig from '../../../src/db/game_config.h?raw'
import programSettings from '../../../src/db/settings.h?raw'
import type { Direction } from './records'
import pageRecords from './records.ts?raw'
import type { OutcomeWord } from './roundRules'

// Checked by the page's type check: a word one of them has and the other
// lacks fails the build.
it("a record's direction is a word of the round's rules, and every word a direction", () => {
  expectTypeOf<Direction>().toEqualTypeOf<OutcomeWord>()
})

// The page sends these records back whole: a key the program's table has
// and the page's record lacks would be reset at every save, and one only
// the page has is dropped. Both tables in the same order.
describe("the page's records hold the program's keys", () => {
  function pageKeys(record: string): string[] {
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
    ['AppSettings', programKeys(programSettings, 'kSettingFields', /\.key = "(\w+)"/g)],
    ['GameConfig', programKeys(programGameConfig, 'kGameConfigFields', /\{"(\w+)", &GameConfig::/g)],
  ])('%s', (record, keys) => {
    expect(keys.length).toBeGreaterThan(10)
    expect(pageKeys(record)).toEqual(keys)
  })
})
