import { afterEach, describe, expect, it, vi } from 'vitest'
import BenchView from '../src/views/bench/BenchView.vue'
import RootView from '../src/views/RootView.vue'
import { defaultDevice } from '../src/helpers/defaults.js'
import { deferred, installFake, workspaceReply } from './fake.js'
import { mountView, settle, typeInto } from './mount.js'

let view
afterEach(() => {
  view?.unmount()
  view = null
  vi.useRealTimers()
})

// A status reply shaped like `bench_status`'s: every key present.
function benchStatus(over = {}) {
  return {
    generation: 0,
    connected: false,
    channels: [],
    count: 0,
    dropped: 0,
    error: '',
    nodes: 0,
    queued: 0,
    script: null,
    diagnostic_active: false,
    record: { active: false, path: '', written: 0, failed: 0, synced: true, error: '' },
    frames: [],
    events: [],
    test: null,
    replay: null,
    ...over,
  }
}

// A bench that connects loopback channels and counts its generation as the back-end does.
function fakeBench(extra = {}) {
  const bench = { status: benchStatus() }
  const fake = installFake({
    bench_status: () => bench.status,
    bench_connect: (arg) => {
      bench.status = benchStatus({
        generation: bench.status.generation + 1,
        connected: true,
        channels: arg.channels.map((config) => ({
          config,
          received: 0,
          sent: 0,
          rx_fps: 0,
          tx_fps: 0,
          full_batches: 0,
          max_poll_gap_us: 1250,
        })),
      })
      return null
    },
    bench_stop: () => {
      bench.status = { ...bench.status, generation: bench.status.generation + 1 }
      return null
    },
    bench_disconnect: () => {
      bench.status = benchStatus({ generation: bench.status.generation + 1 })
      return null
    },
    ...extra,
  })
  return { bench, fake }
}

const byText = (el, text) => [...el.querySelectorAll('button')].find((b) => b.textContent.includes(text))
const confirmBox = (el) => el.querySelector('input.confirm')
function tick(box) {
  box.checked = true
  box.dispatchEvent(new Event('change'))
}

async function mountBench(prepare = () => {}) {
  view = mountView(BenchView, prepare)
  await settle()
  return view
}

describe('connecting the bench', () => {
  it('two loopback channels connect after the confirmation and the header counts them', async () => {
    const { fake } = fakeBench()
    const { el, store } = await mountBench()
    expect(el.querySelector('.connected').textContent).toBe('未连接设备')
    expect(byText(el, '连接所选通道').disabled).toBe(true)
    byText(el, '添加通道').click()
    await settle()
    tick(confirmBox(el))
    await settle()
    byText(el, '连接所选通道').click()
    await settle(10)
    const [connect] = fake.of('bench_connect')
    expect(connect.args.arg).toEqual({
      channels: [defaultDevice(1), defaultDevice(2)],
      generation: 0,
      confirmed: true,
    })
    expect(el.querySelector('.connected').textContent).toBe('2 个通道已连接')
    expect(el.querySelectorAll('.channels tbody tr')).toHaveLength(2)
    expect(el.querySelector('.channels tbody tr').textContent).toContain('软件回环 · loop1')
    expect(el.querySelector('.channels tbody tr').textContent).toContain('1.250 ms')
    // The new session withdrew the confirmation; the whole device form is locked while connected.
    expect(confirmBox(el).checked).toBe(false)
    for (const text of ['扫描可用设备', '连接所选通道', '添加通道'])
      expect(byText(el, text).disabled).toBe(true)
    expect(confirmBox(el).disabled).toBe(true)
    expect(el.querySelector('.endpoint').closest('fieldset').disabled).toBe(true)
    expect(byText(el, '断开全部设备').disabled).toBe(false)
    expect(store.benchState.generation).toBe(1)
  })

  it.each([
    ['a device field', (el) => typeInto(el.querySelector('.endpoint'), 'loop9')],
    ['another bench setting', (el, store) => (store.workbench.txData = '09')],
    ['a script edit', (el, store) => (store.workbench.script += '\n')],
    ['a new bench generation', (el, store) => (store.benchState = { ...store.benchState, generation: 5 })],
  ])('ticking the confirmation, then %s, unticks it', async (_, change) => {
    fakeBench()
    const { el, store } = await mountBench()
    tick(confirmBox(el))
    await settle()
    expect(byText(el, '连接所选通道').disabled).toBe(false)
    change(el, store)
    await settle()
    expect(confirmBox(el).checked).toBe(false)
    expect(byText(el, '连接所选通道').disabled).toBe(true)
  })

  it('a status reply with the same generation keeps the confirmation', async () => {
    vi.useFakeTimers()
    const { fake } = fakeBench()
    view = mountView(BenchView)
    await vi.advanceTimersByTimeAsync(10)
    tick(confirmBox(view.el))
    await vi.advanceTimersByTimeAsync(1100)
    expect(fake.of('bench_status').length).toBeGreaterThan(2)
    expect(confirmBox(view.el).checked).toBe(true)
  })
})

describe('device rows', () => {
  it('sixteen rows disable "添加通道", one row disables "移除", a new row is the loopback default', async () => {
    fakeBench()
    const { el, store } = await mountBench()
    expect(el.querySelector('.remove').disabled).toBe(true)
    for (let n = 2; n <= 16; n++) {
      byText(el, '添加通道').click()
      await settle(1)
    }
    expect(store.workbench.devices).toHaveLength(16)
    expect(store.workbench.devices[15]).toEqual(defaultDevice(16))
    expect(byText(el, '添加通道').disabled).toBe(true)
    expect([...el.querySelectorAll('.remove')].every((b) => !b.disabled)).toBe(true)
    el.querySelectorAll('.remove')[0].click()
    await settle(1)
    expect(store.workbench.devices[0].channel).toBe(2)
    byText(el, '添加通道').click()
    await settle(1)
    expect(store.workbench.devices.at(-1)).toEqual(defaultDevice(16))
  })

  it('the FD box of an SLCAN row is disabled but keeps its value; the data rate needs FD', async () => {
    fakeBench()
    const { el, store } = await mountBench((s) => {
      s.workbench.devices = [{ ...defaultDevice(1), fd: true }]
    })
    const row = () => el.querySelector('tr.device')
    expect(row().querySelector('.dataRate').disabled).toBe(false)
    const driver = row().querySelector('select.driver')
    driver.value = 'slcan'
    driver.dispatchEvent(new Event('change'))
    await settle()
    expect(row().querySelector('.fd').disabled).toBe(true)
    expect(row().querySelector('.fd').checked).toBe(true)
    expect(store.workbench.devices[0].fd).toBe(true)
    expect(row().textContent).toContain('串口速率')
    store.workbench.devices[0].fd = false
    await settle()
    expect(row().querySelector('.dataRate').disabled).toBe(true)
  })

  it('a scan reply is shown as the back-end sorted it, indented by two blanks', async () => {
    const scan = { loopback: ['loop1'], pcan: [], slcan: [{ name: '/dev/ttyACM0' }], socketcan: [] }
    const { fake } = fakeBench({ bench_scan: scan })
    const { el } = await mountBench()
    byText(el, '扫描可用设备').click()
    await settle()
    expect(fake.of('bench_scan')[0].args.arg).toEqual({})
    expect(el.querySelector('.scanResult').textContent).toBe(JSON.stringify(scan, null, 2))
  })
})

describe('bench actions', () => {
  async function connected(extra) {
    const { bench, fake } = fakeBench(extra)
    bench.status = benchStatus({
      generation: 3,
      connected: true,
      count: 4,
      channels: [{ config: defaultDevice(1), received: 1, sent: 1, rx_fps: 0, tx_fps: 0 }],
      test: { name: 't', status: 'passed', rows: [], evidence: 2 },
    })
    await mountBench()
    return { bench, fake, el: view.el, store: view.store }
  }

  it.each([
    ['发送此帧', 'bench_send'],
    ['运行实机测试', 'bench_test'],
    ['启动节点', 'bench_nodes'],
  ])('"%s" sends %s with the generation and the confirmation', async (button, action) => {
    const { fake, el } = await connected({ [action]: null })
    if (action !== 'bench_send') {
      const panel = byText(el, '实机测试与节点')
      panel.click()
      await settle()
    }
    byText(el, button).click()
    await settle()
    const [call] = fake.of(action)
    expect(call.args.arg).toMatchObject({ generation: 3, confirmed: false })
  })

  it("the single send carries the form's frame, BRS only with FD", async () => {
    const { fake, el, store } = await connected({ bench_send: null })
    Object.assign(store.workbench, {
      txChannel: 2,
      txId: '1AA',
      txData: '00 01 02 03 04 05 06 07 08 09 0A 0B',
    })
    Object.assign(store.workbench, { txFd: true, txBrs: true })
    await settle()
    byText(el, '发送此帧').click()
    await settle()
    const { frame } = fake.of('bench_send')[0].args.arg
    expect(frame).toMatchObject({
      key: { channel: 2, id: 0x1aa, extended: false },
      fd: true,
      brs: true,
      dir: 'Tx',
    })
    expect(frame.data).toHaveLength(12)
  })

  it('stop and disconnect are sent bare, even while another action runs; others wait their turn', async () => {
    const slow = deferred()
    const { fake, el } = await connected({ bench_send: () => slow.promise })
    byText(el, '发送此帧').click()
    await settle()
    expect(byText(el, '发送此帧').disabled).toBe(true)
    byText(el, '停止台架任务').click()
    byText(el, '断开全部设备').click()
    await settle()
    expect(fake.of('bench_stop')[0].args.arg).toEqual({})
    expect(fake.of('bench_disconnect')[0].args.arg).toEqual({})
    slow.resolve(null)
    await settle()
    expect(fake.of('bench_send')).toHaveLength(1)
  })

  it('"查看报告" asks for the report bare; "导出证据报告" sends the path with generation and confirmation', async () => {
    const report = { devices: [], frames: [] }
    const { fake, el } = await connected({ bench_report: report, dialog_save: '/tmp/bench-report.json' })
    byText(el, '实机测试与节点').click()
    await settle()
    byText(el, '查看报告').click()
    await settle()
    byText(el, '导出证据报告').click()
    await settle()
    const [viewed, exported] = fake.of('bench_report').map((c) => c.args.arg)
    expect(viewed).toEqual({})
    expect(exported).toEqual({ path: '/tmp/bench-report.json', generation: 3, confirmed: false })
    expect(fake.of('dialog_save')[0].args).toEqual({
      defaultName: 'bench-report.json',
      filters: [{ name: '报告', extensions: ['json'] }],
    })
  })

  it.each([
    ['an odd hex payload', { txData: '01 0' }, 'HEX 必须为完整字节'],
    ['nine bytes without FD', { txData: '00 01 02 03 04 05 06 07 08' }, 'HEX 必须为完整字节'],
    ['nine bytes with FD', { txData: '00 01 02 03 04 05 06 07 08', txFd: true }, 'CAN DLC 不支持此长度'],
    ['a standard id above 0x7FF', { txId: '800' }, 'ID 超出所选帧格式范围'],
    ['channel 0', { txChannel: 0 }, '通道或十六进制 ID 无效'],
  ])('%s stops the single send with its text and keeps the form', async (_, form, text) => {
    const { fake, el, store } = await connected({ bench_send: null })
    Object.assign(store.workbench, form)
    await settle()
    byText(el, '发送此帧').click()
    await settle()
    expect(store.warning).toBe(text)
    expect(fake.of('bench_send')).toHaveLength(0)
    expect(store.workbench).toMatchObject(form)
  })

  it("a plan text that is not JSON fails with the parser's message and sends nothing", async () => {
    const { fake, el, store } = await connected({ bench_test: null })
    store.workbench.plan = '{"name": '
    byText(el, '实机测试与节点').click()
    await settle()
    byText(el, '运行实机测试').click()
    await settle()
    expect(store.warning).not.toBe('')
    expect(store.warning.startsWith('Error')).toBe(false)
    expect(fake.of('bench_test')).toHaveLength(0)
    expect(store.workbench.plan).toBe('{"name": ')
  })

  it("the generated test waits for the reply on the send's channel", async () => {
    const { el, store } = await connected()
    Object.assign(store.workbench, {
      txChannel: 2,
      txId: '700',
      replyId: '708',
      replyData: '62 F1',
      timeout: 500,
    })
    byText(el, '实机测试与节点').click()
    await settle()
    byText(el, '用单次发送参数生成用例').click()
    await settle()
    const plan = JSON.parse(store.workbench.plan)
    expect(plan.steps[1]).toEqual({
      kind: 'wait',
      condition: {
        key: { id: 0x708, channel: 2, extended: false },
        fd: false,
        data: [0x62, 0xf1],
        mask: [],
        signal: '',
        min: 0,
        max: 0,
      },
      timeout_ms: 500,
    })
    expect(store.workbench.plan).toBe(JSON.stringify(plan, null, 2))
  })

  it('without events there is no "台架事件" section; with them each shows its time', async () => {
    const { bench, el } = await connected()
    expect(el.textContent).not.toContain('台架事件')
    bench.status = { ...bench.status, events: [{ us: 1500000, end: -1, name: '台架已连接' }] }
    byText(el, '停止台架任务').click()
    await settle(10)
    expect(el.querySelector('.events').textContent).toContain('1.500 s · 台架已连接')
  })
})

describe('the status poll', () => {
  it('runs every 350 ms, never two at once, and once more after an action that ended meanwhile', async () => {
    vi.useFakeTimers()
    let pending = null
    const statuses = []
    const handlers = {
      bench_status: () => {
        statuses.push(Date.now())
        if (pending) return pending.promise
        return benchStatus({ connected: true, generation: 2, channels: [{ config: defaultDevice(1) }] })
      },
      bench_send: null,
    }
    installFake(handlers)
    view = mountView(BenchView)
    await vi.advanceTimersByTimeAsync(10)
    expect(statuses).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1050)
    expect(statuses).toHaveLength(4)

    // A poll that hangs: the timer's polls do nothing meanwhile.
    pending = deferred()
    await vi.advanceTimersByTimeAsync(350)
    expect(statuses).toHaveLength(5)
    await vi.advanceTimersByTimeAsync(700)
    expect(statuses).toHaveLength(5)
    // An action ends while that poll is in flight: it runs once more when the poll ends.
    byText(view.el, '发送此帧').click()
    await vi.advanceTimersByTimeAsync(1)
    const held = pending
    pending = null
    held.resolve(benchStatus({ connected: true, generation: 2 }))
    await vi.advanceTimersByTimeAsync(1)
    expect(statuses).toHaveLength(6)
  })
})

describe('the bench view in the main area', () => {
  it('keeps polling every 350 ms while another tab is shown', async () => {
    vi.useFakeTimers()
    const fake = installFake({
      boot: { ...workspaceReply(), smoke: false },
      page: { start: 0, rows: [], pos: null, seq: null, count: 0, hits: 0 },
      status: { state: null, meta: workspaceReply().meta },
      bench_status: benchStatus({ connected: true, channels: [{ config: defaultDevice(1) }] }),
    })
    view = mountView(RootView)
    await vi.advanceTimersByTimeAsync(50)
    view.store.tab = 3
    await vi.advanceTimersByTimeAsync(10)
    const before = fake.of('bench_status').length
    await vi.advanceTimersByTimeAsync(1050)
    expect(fake.of('bench_status').length - before).toBe(3)
    const section = view.el.querySelector('[data-tab="6"]')
    expect(section.style.display).toBe('none')
    expect(section.querySelector('.connected').textContent).toBe('1 个通道已连接')
  })
})
