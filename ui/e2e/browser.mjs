// What every browser test starts from: the browser to run (or a skip when
// none is installed) and where its screenshots go.
import { existsSync, mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'

// CTest's code for a test that could not run.
const kSkip = 77

// The browser's path. With no browser installed the run ends as skipped, so
// that it is never counted as passed; a variable of `required` unset is a
// fault of the caller, not a skip.
export function browserOrSkip(required) {
  const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium'
  if (!existsSync(chromiumPath)) {
    console.log(`skipped: no browser at ${chromiumPath}`)
    process.exit(kSkip)
  }
  for (const name of required) {
    if (!process.env[name]) throw new Error(`${name} is not set`)
  }
  return chromiumPath
}

export function screenshotPath(name) {
  const shots = process.env.ZELK_SCREENSHOT_DIR || path.join(tmpdir(), 'zelk-screenshots')
  mkdirSync(shots, { recursive: true })
  return path.join(shots, name)
}

// Waits until `selector` matches exactly `n` elements. A table re-renders
// after every reload, so a count read at once can catch it half-way.
export async function waitForCount(page, selector, n, timeout = 10000) {
  await page.waitForFunction(([s, want]) => document.querySelectorAll(s).length === want, [selector, n], {
    timeout,
  })
}
