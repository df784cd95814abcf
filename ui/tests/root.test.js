import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import { createPinia } from 'pinia'
import RootView from '../src/views/RootView.vue'
import { useDesk } from '../src/store/desk.js'
import { deliver } from '../src/shell.js'
import { deferred, installFake, workspaceReply } from './fake.js'

const flush = async () => {
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => setTimeout(r, 0))
    await nextTick()
  }
}
const pageReply = { start: 0, rows: [], pos: null, seq: null, count: 0, hits: 0 }

let app
let el
let store

function mount() {
  el = document.createElement('div')
  document.body.appendChild(el)
  const pinia = createPinia()
  app = createApp(RootView)
  app.use(pinia)
  store = useDesk(pinia)
  app.config.errorHandler = (e) => store.error(e)
  app.mount(el)
}

function key(k, extra = {}) {
  window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, ...extra }))
}

beforeEach(() => {
  Object.defineProperty(window, 'innerWidth', { value: 1440, configurable: true })
  Object.defineProperty(window, 'innerHeight', { value: 900, configurable: true })
  Object.defineProperty(screen, 'availWidth', { value: 1920, configurable: true })
  Object.defineProperty(screen, 'availHeight', { value: 1080, configurable: true })
})

afterEach(() => {
  app?.unmount()
  el?.remove()
  vi.restoreAllMocks()
})

describe('root view start', () => {
  it('shows the window only after boot has answered, then ticks', async () => {
    const boot = deferred()
    const fake = installFake({
      boot: () => boot.promise,
      page: pageReply,
      status: { state: null, meta: workspaceReply().meta },
      heartbeat: {},
    })
    const interval = vi.spyOn(window, 'setInterval')
    mount()
    await flush()
    expect(el.textContent).toContain('正在加载 Kelvoran…')
    expect(fake.names()).not.toContain('window_show')
    boot.resolve({ ...workspaceReply(), smoke: false })
    await flush()
    const names = fake.names()
    expect(names.indexOf('window_show')).toBeGreaterThan(names.indexOf('boot'))
    expect(names).not.toContain('window_toggle_maximize')
    expect(el.textContent).not.toContain('正在加载')
    expect(el.textContent).toContain('分析')
    expect(el.textContent).toContain('离线日志')
    expect(interval).toHaveBeenCalledWith(expect.any(Function), 90)
  })

  it('maximises a window larger than the screen before showing it', async () => {
    Object.defineProperty(screen, 'availWidth', { value: 1280, configurable: true })
    const fake = installFake({
      boot: { ...workspaceReply(), smoke: false },
      page: pageReply,
      status: { state: null, meta: workspaceReply().meta },
    })
    mount()
    await flush()
    const names = fake.names()
    expect(names.indexOf('window_toggle_maximize')).toBeGreaterThan(-1)
    expect(names.indexOf('window_toggle_maximize')).toBeLessThan(names.indexOf('window_show'))
  })

  it('a failed boot shows the warning on a shown window and keeps the loading text', async () => {
    const fake = installFake({
      boot: () => {
        throw '工程加载失败'
      },
    })
    mount()
    await flush()
    expect(fake.names()).toContain('window_show')
    expect(el.textContent).toContain('正在加载 Kelvoran…')
    expect(el.querySelector('.warning').textContent).toContain('工程加载失败')
    el.querySelector('.warning').click()
    await nextTick()
    expect(el.querySelector('.warning')).toBe(null)
  })

  it('in smoke mode it starts the driver and no timer', async () => {
    const fake = installFake({
      boot: { ...workspaceReply(), smoke: true },
      page: pageReply,
      status: { state: null, meta: workspaceReply().meta },
      verify: null,
    })
    const interval = vi.spyOn(window, 'setInterval')
    mount()
    for (let i = 0; i < 40 && fake.of('verify').length < 2; i++) await new Promise((r) => setTimeout(r, 50))
    expect(interval).not.toHaveBeenCalledWith(expect.any(Function), 90)
    // An empty log has no selected frame: the first page is taken, then the run ends with its check.
    // The one table on the page is the bench view's device table, kept while that view is hidden.
    const verify = fake.of('verify')
    expect(verify.map((c) => c.args.name)).toEqual(['analysis', 'failed'])
    expect(verify[1].args.report).toMatchObject({
      error: 'initial selection',
      result: { analysis: { tables: 1 } },
    })
  })

  it('hands test-progress events to the store', async () => {
    installFake({
      boot: { ...workspaceReply(), smoke: false },
      page: pageReply,
      status: { state: null, meta: workspaceReply().meta },
    })
    mount()
    await flush()
    store.beginSuite('motor', 1)
    const token = store.beginCase()
    store.running = true
    deliver('test-progress', { token, index: 2, time: 77 })
    expect(store.testTime).toBe(77)
  })
})

describe('keys', () => {
  it('Escape closes the modal, then the menu, then stops all sending', async () => {
    const fake = installFake({
      boot: { ...workspaceReply(), smoke: false },
      page: pageReply,
      status: { state: null, meta: workspaceReply().meta },
      stop: null,
    })
    mount()
    await flush()
    el.querySelector('.project').click()
    await nextTick()
    expect(document.querySelector('.dropdown')).not.toBe(null)
    store.modal = 'mark'
    await nextTick()
    key('Escape')
    await nextTick()
    expect(store.modal).toBe('')
    expect(document.querySelector('.dropdown')).not.toBe(null)
    key('Escape')
    await nextTick()
    expect(document.querySelector('.dropdown')).toBe(null)
    expect(fake.names()).not.toContain('stop')
    key('Escape')
    await flush()
    expect(fake.names()).toContain('stop')
  })

  it('Space starts playback except while typing; Ctrl+O imports', async () => {
    const fake = installFake({
      boot: { ...workspaceReply(), smoke: false },
      page: pageReply,
      status: { state: null, meta: workspaceReply().meta },
      dialog_open: null,
    })
    mount()
    await flush()
    store.page = { ...pageReply, count: 4 }
    store.meta = { ...store.meta, count: 4, duration: 1000 }
    const input = document.createElement('input')
    el.appendChild(input)
    input.focus()
    key(' ')
    expect(store.playing).toBe(false)
    input.blur()
    key(' ')
    expect(store.playing).toBe(true)
    key('o', { ctrlKey: true })
    await flush()
    expect(fake.of('dialog_open')[0].args.filters[0]).toEqual({
      name: 'CAN 日志',
      extensions: ['asc', 'blf', 'log', 'candump', 'txt', 'trc', 'pcap'],
    })
  })

  it('while a modal is open only Escape acts', async () => {
    installFake({
      boot: { ...workspaceReply(), smoke: false },
      page: pageReply,
      status: { state: null, meta: workspaceReply().meta },
    })
    mount()
    await flush()
    store.page = { ...pageReply, count: 4 }
    store.modal = 'mark'
    key(' ')
    expect(store.playing).toBe(false)
  })
})

describe('title bar', () => {
  it('a press on the bar drags, a second press toggles maximisation, buttons do neither', async () => {
    const fake = installFake({
      boot: { ...workspaceReply(), smoke: false },
      page: pageReply,
      status: { state: null, meta: workspaceReply().meta },
    })
    mount()
    await flush()
    const bar = el.querySelector('.titlebar .drag')
    bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }))
    bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 2 }))
    el.querySelector('.tab').dispatchEvent(
      new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 2 }),
    )
    await flush()
    expect(fake.names().filter((n) => n.startsWith('window_') && n !== 'window_show')).toEqual([
      'window_start_dragging',
      'window_toggle_maximize',
    ])
  })
})
