// What every browser test starts from: the browser to run (or a skip when
// none is installed) and where its screenshots go.
import { existsSync, mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { chromium } from 'playwright-core'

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

// Starts the browser at `chromiumPath` headless and opens one page in a
// context of `contextOptions` (viewport, locale, ...): the launch and every
// wait of the page take at most `patience` ms, and each error the page
// throws is pushed onto `pageErrors`.
export async function launchPage(chromiumPath, { patience, pageErrors, ...contextOptions }) {
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, timeout: patience })
  const context = await browser.newContext(contextOptions)
  const page = await context.newPage()
  page.setDefaultTimeout(patience)
  page.on('pageerror', (e) => pageErrors.push(String(e)))
  return { browser, context, page }
}

export function screenshotPath(name) {
  const shots = process.env.ZELK_SCREENSHOT_DIR || path.join(tmpdir(), 'zelk-screenshots')
  mkdirSync(shots, { recursive: true })
  return path.join(shots, name)
}

// Waits until `selector` matches exactly `n` elements, as long as the page's
// default timeout allows. A table re-renders after every reload, so a count
// read at once can catch it half-way.
export async function waitForCount(page, selector, n) {
  await page.waitForFunction(([s, want]) => document.querySelectorAll(s).length === want, [selector, n])
}

// Starts watching the page for `text` to show, even for a moment (a mark
// that goes away by itself, which a busy machine could let a later look
// miss); the function it answers waits until it has shown, for at most
// `patience` ms.
export async function watchForText(page, text, patience) {
  const key = await page.evaluate((text) => {
    const key = `__shown${Math.random()}`
    window[key] = new Promise((resolve) => {
      const shows = () => document.body.textContent.includes(text)
      const observer = new MutationObserver(() => {
        if (!shows()) return
        observer.disconnect()
        resolve(true)
      })
      observer.observe(document.body, { subtree: true, childList: true, characterData: true })
    })
    return key
  }, text)
  return async () => {
    let late
    const timeout = new Promise((_, reject) => {
      late = setTimeout(() => reject(new Error(`"${text}" did not show within ${patience / 1000} s`)), patience)
    })
    try {
      await Promise.race([page.evaluate((key) => window[key], key), timeout])
    } finally {
      clearTimeout(late)
    }
  }
}
