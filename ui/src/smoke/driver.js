// The smoke run's driver: visits the pages, has the shell write one image per page and ends the
// run with "done" or "failed". The shell exits the process after the final call.
import { nextTick } from 'vue'
import { invoke } from '../shell.js'
import { TAB } from '../registry.js'

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

async function settle() {
  await nextTick()
  await frame()
  await frame()
  await sleep(150)
}

export async function startSmoke(store, flags) {
  const pages = []
  try {
    store.tab = TAB.analysis
    await settle()
    await invoke('verify', { name: 'analysis', report: {} })
    pages.push('analysis')
    await invoke('verify', { name: 'done', report: { pages, flags, title: store.title } })
  } catch (e) {
    await invoke('verify', { name: 'failed', report: { pages, flags, error: String(e) } })
  }
}
