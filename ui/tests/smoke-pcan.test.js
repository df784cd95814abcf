// The PCAN pages of the smoke run against a scripted adapter port: the scan page, the silent
// listen that stopping all sending leaves alone, and the release on disconnect.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { installFake } from './fake.js'
import { createSmoke } from '../src/smoke/kit.js'
import { stagePcan } from '../src/smoke/pcan.js'

async function settle(promise) {
  let done = false
  promise.finally(() => (done = true)).catch(() => {})
  while (!done) await vi.advanceTimersByTimeAsync(50)
  return promise
}

// One PEAK channel as the settings view and the back-end show it. `adapter` gives what the scan
// finds and how the channel behaves; each key can be replaced by a case.
function scriptedPort(over = {}) {
  const adapter = {
    ports: [{ port: 0x51, fd: false, text: 'PCAN-USB 0x51' }],
    pcan: { port: 0x51, silent: true, rate: 500, state: '正常' },
    afterStop: (st) => st,
    released: [81],
    ...over,
  }
  const live = () => ({
    bus: { mode: 'monitor' },
    pcan: adapter.pcan,
    submitted: 0,
    received: 42,
    interruptions: 0,
    error: '',
  })
  const store = reactive({
    tab: 0,
    warning: '',
    state: null,
    port: { mode: 'monitor', port: 0, fd: false, rate: 250 },
    get mode() {
      return this.state?.bus?.mode ?? 'offline'
    },
    async poll() {},
    async action(name) {
      if (name === 'stop') this.state = adapter.afterStop(this.state)
      if (name === 'disconnect') this.state = { bus: { mode: 'offline' }, pcan: null, error: '' }
    },
  })
  document.body.innerHTML =
    '<button class="scanPeak"></button><ul class="ports"></ul><button class="connectPort"></button>'
  document.querySelector('.scanPeak').addEventListener('click', () => {
    for (const p of adapter.ports) {
      const li = document.createElement('li')
      li.className = 'peakPort'
      li.textContent = p.text
      li.addEventListener('click', () => (store.port = { ...store.port, port: p.port, fd: p.fd }))
      document.querySelector('.ports').append(li)
    }
  })
  document.querySelector('.connectPort').addEventListener('click', () => {
    setTimeout(() => (store.state = live()), 140)
  })
  const fake = installFake({ scan: () => ({ ports: adapter.released.map((port) => ({ port, fd: false })) }) })
  return { store, fake }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('the PCAN pages', () => {
  it('scan only: records the port, captures the scan page and sets the selection back', async () => {
    const { store, fake } = scriptedPort()
    const ctx = createSmoke(store)
    await settle(stagePcan(ctx))
    expect(ctx.report.pcanPort).toBe('PCAN-USB 0x51')
    expect(fake.of('verify').map((c) => c.args.name)).toEqual(['pcanScan'])
    expect(store.port.port).toBe(0)
  })

  it('listens silently at 500 kbit/s, keeps listening after the stop and releases the port', async () => {
    const { store, fake } = scriptedPort()
    const ctx = createSmoke(store)
    await settle(stagePcan(ctx, { listen: true }))
    expect(fake.of('verify').map((c) => c.args.name)).toEqual(['pcanScan', 'pcanListen'])
    expect(ctx.report.listenProof).toMatchObject({
      port: 0x51,
      silent: true,
      rate: 500,
      received: 42,
      submitted: 0,
    })
    expect(fake.names()).toContain('scan')
    expect(store.port).toMatchObject({ port: 0, rate: 500, device_clock: true })
  })

  it.each([
    { what: 'no adapter', over: { ports: [] }, error: '未找到可用 PCAN-USB' },
    {
      what: 'two channels',
      over: {
        ports: [
          { port: 0x51, fd: false, text: 'a' },
          { port: 0x52, fd: false, text: 'b' },
        ],
      },
      error: '期望单个 0x51 静默通道',
    },
    {
      what: 'an FD channel',
      over: { ports: [{ port: 0x51, fd: true, text: 'a' }] },
      error: '期望单个 0x51 静默通道',
    },
    {
      what: 'a channel that transmits',
      over: { pcan: { port: 0x51, silent: false, rate: 500 } },
      error: '未进入硬件静默模式',
    },
    {
      what: 'the wrong bit rate',
      over: { pcan: { port: 0x51, silent: true, rate: 250 } },
      error: '未进入硬件静默模式',
    },
    {
      what: 'a stop that ends the listen',
      over: { afterStop: (st) => ({ ...st, bus: { mode: 'offline' } }) },
      error: '全停影响监听',
    },
    { what: 'a port kept after disconnecting', over: { released: [] }, error: '未释放 PCAN 端口' },
  ])('fails on $what', async ({ over, error }) => {
    const { store } = scriptedPort(over)
    await expect(settle(stagePcan(createSmoke(store), { listen: true }))).rejects.toBe(error)
  })
})
