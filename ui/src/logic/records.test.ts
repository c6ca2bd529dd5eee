import { expectTypeOf, it } from 'vitest'
import type { Direction } from './records'
import type { OutcomeWord } from './roundRules'

// Checked by the page's type check: a word one of them has and the other
// lacks fails the build.
it("a record's direction is a word of the round's rules, and every word a direction", () => {
  expectTypeOf<Direction>().toEqualTypeOf<OutcomeWord>()
})
