import { invoke } from '../bridge'

// Wrappers are typed by their argument record (camelCase keys, exactly the
// JSON keys the program decodes) and their answer. Optional arguments that
// the page leaves out are sent as absent or null; both mean "none".

export function noArgs<R>(name: string): () => Promise<R> {
  return () => invoke<R>(name)
}

export function withArgs<A extends object, R>(name: string): (args: A) => Promise<R> {
  return (args: A) => invoke<R>(name, args as Record<string, unknown>)
}
