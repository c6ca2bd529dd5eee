// A stand-in for `api` in the screens' tests: every command is recorded and
// answered from `answers`, else refused the way the program refuses a
// command it does not know; listeners are accepted and never fire.
import { api as realApi, type Api } from '../api/api'

export type Answers = Partial<Record<keyof Api, (args: unknown) => unknown>>

export interface FakeApi {
  api: Api
  calls: Array<{ name: string; args: unknown }>
  names: () => string[]
}

export function fakeApi(answers: Answers = {}): FakeApi {
  const calls: FakeApi['calls'] = []
  const fake: Record<string, unknown> = {}
  for (const name of Object.keys(realApi) as Array<keyof Api>) {
    fake[name] = /^on[A-Z]/.test(name)
      ? () => () => {}
      : async (args: unknown) => {
          calls.push({ name, args })
          const answer = answers[name]
          if (answer === undefined) throw `Command ${name} not found`
          return answer(args)
        }
  }
  return { api: fake as unknown as Api, calls, names: () => calls.map((c) => c.name) }
}
