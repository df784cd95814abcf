// What the smoke stages share: waits and polls, the page capture, and typing and clicking on the
// page's own elements the way a user does. Every failed check throws its text.
import { nextTick } from 'vue'
import { invoke } from '../shell.js'

export const sleep = (ms = 200) => new Promise((resolve) => setTimeout(resolve, ms))
export const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))

// Repeats the wait at most `count` times until the condition holds; whether it held.
export async function pollUntil(condition, wait, count) {
  for (let i = 0; i < count; i++) {
    if (await condition()) return true
    await sleep(wait)
  }
  return !!(await condition())
}

// A random version-4 UUID for the names of the files a run creates.
export const uuid = () => globalThis.crypto.randomUUID()

export function createSmoke(store) {
  const report = {}

  function el(selector) {
    const found = document.querySelector(selector)
    if (!found) throw `缺少页面元素 · ${selector}`
    return found
  }

  function all(selector) {
    return [...document.querySelectorAll(selector)]
  }

  // The store's warning when there is one, else the fixed text.
  function failure(text) {
    return store.warning || text
  }

  // Types a value as a user would: the value, then the input event.
  function type(target, value) {
    const input = typeof target === 'string' ? el(target) : target
    input.value = value
    input.dispatchEvent(new Event('input', { bubbles: true }))
  }

  function choose(target, value) {
    const select = typeof target === 'string' ? el(target) : target
    select.value = value
    select.dispatchEvent(new Event('change', { bubbles: true }))
  }

  function click(target) {
    ;(typeof target === 'string' ? el(target) : target).click()
  }

  // Clicks a button once the view has enabled it, as a user waits for it (at most a second).
  async function press(target) {
    const button = typeof target === 'string' ? el(target) : target
    await pollUntil(() => !button.disabled, 40, 25)
    if (button.disabled) throw `页面按钮未启用 · ${button.textContent.trim()}`
    button.click()
  }

  // Shows the tab, lets the page settle and has the shell write the page image.
  async function checkPage(tab, name) {
    store.tab = tab
    await nextTick()
    await sleep(450)
    if (store.warning) throw store.warning
    report[name] = {
      size: [window.innerWidth, window.innerHeight],
      tables: document.querySelectorAll('table').length,
    }
    await invoke('verify', { name, report: {} })
  }

  return { store, report, memo: {}, el, all, failure, type, choose, click, press, checkPage }
}
