import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useDesk } from '../src/store/desk.js'
import { defaultFilter } from '../src/filter.js'
import { load } from '../src/views/files.js'
import { deferred, installFake, workspaceReply } from './fake.js'

const flush = () => new Promise((r) => setTimeout(r, 0))
const pageReply = (over = {}) => ({ start: 0, rows: [], pos: null, seq: null, count: 0, hits: 0, ...over })
const live = (over = {}) => ({ generation: 3, recording: false, bus: { mode: 'virtual', jobs: [] }, ...over })

beforeEach(() => {
  setActivePinia(createPinia())
})

describe('applying a workspace reply', () => {
  it('normalises the snapshot', async () => {
    installFake({ page: pageReply() })
    const s = useDesk()
    await s.applyWorkspace(
      workspaceReply({
        ui: {
          height: 25,
          split: 90,
          caseIndex: 7,
          filter: { format: 'can' },
          axes: [
            { unit: 'V', min: 0, max: 1 },
            { min: 2, max: 1 },
          ],
          port: { channel: 3, rate: 250, data_rate: 2000, fd: true, mode: 'hardware', port: 81 },
          directory: 5,
          b: 1200,
        },
      }),
    )
    expect(s.height).toBe(26)
    expect(s.split).toBe(78)
    expect(s.caseIndex).toBe(0)
    expect(s.q.protocol).toBe('can')
    expect(s.axes).toEqual([{ unit: 'V', min: 0, max: 1 }])
    expect(s.port).toMatchObject({
      channel: 3,
      rate: 250,
      mode: 'monitor',
      port: 0,
      nominal_sample: 0,
      device_clock: false,
    })
    expect(s.directory).toBe('')
    expect(s.b).toBe(1200)
    expect(s.ready).toBe(true)
    expect(s.templates).toHaveLength(1) // the motor demo title keeps the default template
    await s.applyWorkspace(workspaceReply({ ui: { split: 5, height: 36, caseIndex: 5 } }))
    expect([s.split, s.height, s.caseIndex]).toEqual([22, 36, 5])
  })

  it('chooses the plans from the snapshot and the database', async () => {
    installFake({ page: pageReply() })
    const s = useDesk()
    await s.applyWorkspace(workspaceReply())
    expect(s.plans.map((p) => p.name)).toEqual(['请求与应答'])
    const motorDb = {
      messages: [{ key: { id: 385, channel: 1, extended: false }, fields: [{ name: 'MotorSpeed' }] }],
    }
    await s.applyWorkspace(workspaceReply({ db: motorDb }))
    expect(s.plans.map((p) => p.name)).toEqual(['请求与应答', '电机稳态'])
    await s.applyWorkspace(workspaceReply({ ui: { dualDemo: true, planMode: true } }))
    expect(s.plans.map((p) => p.name)).toEqual(['双通道首帧同步', '请求与应答'])
    expect(s.planMode).toBe(true)
    await s.applyWorkspace(workspaceReply({ ui: { muxDemo: true, planIndex: 4 } }))
    expect(s.plans[0].name).toBe('复用转速反馈')
    expect(s.planIndex).toBe(0)
  })

  it('the ui snapshot round-trips through a workspace reply', async () => {
    installFake({ page: pageReply() })
    const s = useDesk()
    await s.applyWorkspace(workspaceReply())
    s.height = 30
    s.split = 40
    s.q = { ...defaultFilter(), query: '181' }
    s.testTarget = 900
    const snap = s.ui()
    expect(Object.keys(snap).sort()).toEqual(
      [
        'axes',
        'b',
        'caseIndex',
        'comparisons',
        'config',
        'custom',
        'deadline',
        'directory',
        'filter',
        'height',
        'inspector',
        'inspectorWidth',
        'left',
        'plans',
        'planIndex',
        'planMode',
        'port',
        'presets',
        'right',
        'separate',
        'seq',
        'sidebar',
        'sidebarWidth',
        'split',
        'stepIndex',
        'target',
        'templates',
        'timing',
        'traces',
        'useMotor',
        'workbench',
      ].sort(),
    )
    const other = useDesk(createPinia())
    await other.applyWorkspace(workspaceReply({ ui: snap }))
    expect([other.height, other.split, other.q.query, other.testTarget]).toEqual([30, 40, '181', 900])
    expect(s.resetUi()).toMatchObject({ seq: 0, b: -1, left: 0, right: 0, filter: defaultFilter() })
  })
})

describe('superseded replies', () => {
  it('drops a page reply that arrives after a newer page request', async () => {
    const first = deferred()
    const second = deferred()
    const replies = [first, second]
    installFake({ page: () => replies.shift().promise })
    const s = useDesk()
    const a = s.loadRows(0)
    const b = s.loadRows(160)
    second.resolve(pageReply({ start: 160, count: 5 }))
    await b
    first.resolve(pageReply({ start: 0, count: 9 }))
    await a
    expect(s.page.start).toBe(160)
    expect(s.page.count).toBe(5)
  })

  it('drops a status reply that arrives after a project was opened', async () => {
    const status = deferred()
    installFake({ status: () => status.promise, page: pageReply(), demo: workspaceReply() })
    const s = useDesk()
    const polled = s.poll()
    await s.load('demo')
    status.resolve({ state: live(), meta: { count: 99, duration: 5, events: [], channels: [], source: '' } })
    await polled
    expect(s.state).toBe(null)
    expect(s.meta.count).toBe(0)
  })

  it('drops a detail reply of an earlier selection', async () => {
    const first = deferred()
    const answers = [first, null]
    installFake({
      detail: (arg) =>
        answers.shift()?.promise ?? {
          seq: arg.seq,
          us: 10,
          key: { id: 1, channel: 1, extended: false },
          data: '00 00',
          active: [],
        },
      stats: [],
    })
    const s = useDesk()
    const a = s.select(1)
    await s.select(2)
    first.resolve({ seq: 1, us: 5, key: { id: 1, channel: 1, extended: false }, data: '', active: [] })
    await a
    expect(s.detail.seq).toBe(2)
  })

  it('an empty page clears the selection and statistics', async () => {
    installFake({ page: pageReply({ count: 0 }) })
    const s = useDesk()
    s.detail = { seq: 3, us: 1, key: { id: 1, channel: 1 } }
    s.stats = [{ value: 1 }]
    await s.loadRows(0)
    expect(s.detail).toBe(null)
    expect(s.stats).toEqual([])
  })
})

describe('status poll and tick', () => {
  it('the status poll is single-flight; force waits and runs anew', async () => {
    const gates = []
    const fake = installFake({
      status: () => {
        const d = deferred()
        gates.push(d)
        return d.promise
      },
      page: pageReply(),
    })
    const s = useDesk()
    const a = s.poll()
    const b = s.poll()
    await flush()
    expect(fake.of('status')).toHaveLength(1)
    const forced = s.poll(true)
    await flush()
    expect(fake.of('status')).toHaveLength(1)
    gates[0].resolve({ state: live(), meta: { count: 0, events: [] } })
    await Promise.all([a, b])
    await flush()
    expect(fake.of('status')).toHaveLength(2)
    gates[1].resolve({ state: live(), meta: { count: 0, events: [] } })
    await forced
    expect(s.mode).toBe('virtual')
  })

  it('a tick while the previous runs counts a skipped update only when live', async () => {
    const gate = deferred()
    installFake({
      heartbeat: () => gate.promise,
      status: { state: live(), meta: { count: 0, events: [] } },
      page: pageReply(),
    })
    const s = useDesk()
    s.importing = true
    const first = s.tick()
    await s.tick()
    expect(s.skipped).toBe(0) // offline: dropped silently
    s.state = live()
    await s.tick()
    expect(s.skipped).toBe(1)
    gate.resolve({ progress: 40, preview: { count: 10 }, time: 0 })
    await first
    expect(s.progress).toBe(40)
    expect(s.importPreview).toEqual({ count: 10 })
  })

  it('new live data reloads the rows at the end; while frozen it only counts', async () => {
    let meta = { count: 10, duration: 1000, events: [], channels: [1], source: '' }
    const fake = installFake({ status: () => ({ state: live(), meta }), page: pageReply({ count: 10 }) })
    const s = useDesk()
    await s.poll()
    await flush()
    expect(s.refreshes).toBe(1)
    expect(fake.of('page').at(-1).args.arg.time).toBe(1000)
    s.playback() // live: freeze
    expect(s.frozen).toBe(10)
    meta = { ...meta, count: 20, duration: 2000 }
    await s.poll()
    expect(s.skipped).toBe(1)
    expect(s.refreshes).toBe(1)
  })

  it('frames dropped from the live log move the frozen count and the selection with their frames', async () => {
    let meta = { count: 100, duration: 1000, events: [], channels: [1], source: '' }
    const fake = installFake({
      status: () => ({ state: live(), meta }),
      page: pageReply({ count: 100 }),
      detail: ({ seq }) => ({ seq, us: seq * 10, key: { channel: 1, id: 1, extended: false }, data: [] }),
      stats: [],
    })
    const s = useDesk()
    await s.poll()
    await flush()
    s.playback() // live: freeze at 100 frames
    s.detail = { seq: 40, us: 400, key: { channel: 1, id: 1, extended: false }, data: [] }
    meta = { ...meta, count: 90, duration: 1300, dropped: 30 }
    await s.poll()
    await flush()
    expect(s.frozen).toBe(70)
    expect(s.detail.seq).toBe(10)
    // The table is asked again for the same frames, at their new indices.
    expect(fake.of('page').at(-1).args.arg).toMatchObject({ focus: 10, limit: 70 })

    // A drop past the selected frame and past the whole frozen range.
    meta = { ...meta, count: 90, duration: 2000, dropped: 130 }
    await s.poll()
    await flush()
    expect(s.frozen).toBe(0)
    expect(s.detail).toBe(null)
  })

  it('a new capture starts counting its drops afresh', async () => {
    let meta = { count: 10, duration: 1000, events: [], channels: [1], source: '', dropped: 500 }
    installFake({ status: () => ({ state: live(), meta }), page: pageReply({ count: 10 }) })
    const s = useDesk()
    await s.poll()
    s.playback()
    expect(s.frozen).toBe(10)
    meta = { count: 12, duration: 1000, events: [], channels: [1], source: '' }
    await s.poll()
    expect(s.frozen).toBe(10)
    meta = { ...meta, dropped: 4 }
    await s.poll()
    expect(s.frozen).toBe(6)
  })

  it('a change to offline clears the freeze and resets the port', async () => {
    const states = [live(), { generation: 4, bus: { mode: 'offline' } }]
    installFake({
      status: () => ({ state: states.shift(), meta: { count: 0, events: [] } }),
      page: pageReply(),
    })
    const s = useDesk()
    await s.poll()
    s.frozen = 5
    s.port = { ...s.port, port: 81, fd: true, channel: 4, mode: 'hardware' }
    await s.poll()
    expect(s.frozen).toBe(null)
    expect(s.port).toMatchObject({ mode: 'monitor', port: 0, fd: false, channel: 1 })
  })
})

describe('operations', () => {
  it('a 33rd curve is refused; a shown curve is replaced in place', () => {
    installFake({})
    const s = useDesk()
    const key = { id: 1, channel: 1, extended: false }
    for (let i = 0; i < 32; i++) s.addCurve({ key, field: { name: `S${i}` }, temporary: false })
    expect(() => s.addCurve({ key, field: { name: 'S32' }, temporary: false })).toThrow('最多显示 32 条曲线')
    s.addCurve({ key, field: { name: 'S5', unit: 'V' }, temporary: true })
    expect(s.traces).toHaveLength(32)
    expect(s.traces[5]).toEqual({ key, field: { name: 'S5', unit: 'V' }, temporary: true })
    expect(s.chartRev).toBe(33)
  })

  it('opening a project with a missing log asks once and reopens with relocate', async () => {
    const fake = installFake({
      open: (arg) => {
        if (!arg.relocate) throw '缺少日志 · /old/run.asc'
        return workspaceReply({ title: '新工程' })
      },
      dialog_open: (args) => (args.filters[0].name === 'Kelvoran 工程' ? '/p/a.kvp' : '/new/run.asc'),
      page: pageReply(),
    })
    const s = useDesk()
    await load(s, 'open')
    expect(fake.of('open').map((c) => c.args.arg.relocate)).toEqual([undefined, '/new/run.asc'])
    expect(fake.of('open')[1].args.arg.path).toBe('/p/a.kvp')
    expect(s.title).toBe('新工程')
    expect(s.importing).toBe(false)
  })

  it('cancelling the relocation leaves the old workspace', async () => {
    installFake({
      open: () => {
        throw '缺少日志 · /old/run.asc'
      },
      dialog_open: (args) => (args.filters[0].name === 'Kelvoran 工程' ? '/p/a.kvp' : null),
    })
    const s = useDesk()
    s.title = '旧工程'
    await load(s, 'open')
    expect(s.title).toBe('旧工程')
    expect(s.importing).toBe(false)
  })

  it('load refuses during a review and while live', async () => {
    installFake({})
    const s = useDesk()
    s.review = true
    await expect(s.load('demo')).rejects.toBe('请先返回当前工程')
    s.review = false
    s.state = live()
    await expect(s.load('demo')).rejects.toBe('请先断开通道并结束测试')
  })

  it('run turns every failure into the warning text', async () => {
    installFake({
      init: () => {
        throw '未知操作 · x'
      },
    })
    const s = useDesk()
    await s.run(() => {
      throw '请先断开当前设备'
    })
    expect(s.warning).toBe('请先断开当前设备')
    await s.run(() => {
      throw new Error('boom')
    })
    expect(s.warning).toBe('Error: boom')
    await s.run(() => s.connect({}))
    expect(typeof s.warning).toBe('string')
  })

  it('notices clear after 4.5 s and a newer one restarts the timer', () => {
    vi.useFakeTimers()
    installFake({})
    const s = useDesk()
    s.notify('a')
    vi.advanceTimersByTime(3000)
    s.notify('b')
    vi.advanceTimersByTime(3000)
    expect(s.toast).toBe('b')
    vi.advanceTimersByTime(1600)
    expect(s.toast).toBe('')
    vi.useRealTimers()
  })

  it('test progress counts only events of the running case', () => {
    installFake({})
    const s = useDesk()
    s.beginSuite('plan', 1)
    const token = s.beginCase()
    expect(token).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    s.stepProgress({ token, index: 1, time: 30 })
    expect(s.live.events).toBe(0) // no test running
    s.running = true
    s.stepProgress({ token: 'other', index: 2, time: 40 })
    s.stepProgress({ token, index: 2, time: 40, row: { status: 'pass' } })
    s.stepProgress({ token, index: 2, time: 35 })
    expect(s.live.events).toBe(2)
    expect(s.testTime).toBe(40)
    expect(s.stepIndex).toBe(2)
    expect(s.live.rows[2]).toEqual({ status: 'pass' })
    s.finishSuite()
    expect(s.suites).toHaveLength(0)
    expect(s.running).toBe(false)
  })

  it('offline playback from the end restarts at 0 and stops by itself', async () => {
    vi.useFakeTimers()
    const fake = installFake({ page: pageReply({ count: 3 }) })
    const s = useDesk()
    s.meta = { count: 3, duration: 2000000, events: [], channels: [1], source: '' }
    s.page = pageReply({ count: 3 })
    s.detail = { seq: 2, us: 2000000, key: { id: 1, channel: 1 } }
    s.rate = 10
    s.playback()
    expect(s.playing).toBe(true)
    vi.advanceTimersByTime(50)
    await s.tick()
    const times = fake.of('page').map((c) => c.args.arg.time)
    expect(times[0]).toBe(500000) // restarted at 0: 50 ms at 10x
    expect(s.playing).toBe(true)
    vi.advanceTimersByTime(200)
    await s.tick()
    expect(fake.of('page').at(-1).args.arg.time).toBe(2000000)
    expect(s.playing).toBe(false)
    vi.useRealTimers()
  })

  it('every page request carries the whole filter, also one a view left partial or empty', async () => {
    const fake = installFake({ page: pageReply() })
    const s = useDesk()
    await s.loadRows()
    s.q = { query: '181' }
    await s.loadRows()
    s.q = null
    await s.loadRows()
    expect(fake.of('page').map((c) => c.args.arg.filter)).toEqual([
      defaultFilter(),
      { ...defaultFilter(), query: '181' },
      defaultFilter(),
    ])
  })

  it('zoom keeps the window inside the log', () => {
    installFake({})
    const s = useDesk()
    s.meta = { count: 1, duration: 1000, events: [], channels: [], source: '' }
    s.detail = { us: 950, seq: 0, key: {} }
    s.zoom(0.5)
    expect([s.left, s.right]).toEqual([500, 1000])
    s.zoom(0)
    expect([s.left, s.right]).toEqual([0, 0])
  })

  it('action adds the generation, raises stopVersion for stop and polls', async () => {
    const fake = installFake({
      stop: null,
      status: { state: live({ generation: 9 }), meta: { count: 0, events: [] } },
      page: pageReply(),
    })
    const s = useDesk()
    s.state = live({ generation: 7 })
    await s.action('stop')
    expect(fake.of('stop')[0].args.arg).toEqual({ generation: 7 })
    expect(s.stopVersion).toBe(1)
    expect(s.state.generation).toBe(9)
  })

  it('status names and the active count', () => {
    installFake({})
    const s = useDesk()
    expect(s.status).toBe('离线日志')
    s.state = {
      bus: { mode: 'monitor', motor: { target: 1 }, jobs: [{ active: true }, { active: false }] },
      pcan: { silent: true },
    }
    expect(s.status).toBe('PCAN 静默监听')
    s.benchState = {
      connected: true,
      nodes: 2,
      script: { name: 'x' },
      replay: { active: true },
      test: { status: 'running' },
      diagnostic_active: true,
    }
    expect(s.active).toBe(1 + 1 + 1 + 1 + 2 + 1 + 1)
    s.review = true
    expect(s.status).toBe('证据回看')
  })
})
