import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import Simulation from '../src/views/simulation/Simulation.vue'
import WireTrace from '../src/views/simulation/WireTrace.vue'
import { EXAMPLES, channelLine, nodeRule, simulateTiming } from '../src/views/simulation/scene.js'
import { defaultFault, defaultMotor, defaultTemplate, defaultTiming } from '../src/helpers/defaults.js'
import { createPinia, setActivePinia } from 'pinia'
import { useDesk } from '../src/store/desk.js'
import { deferred, installFake, workspaceReply } from './fake.js'
import { mountView, settle } from './mount.js'

const meta = { count: 0, duration: 0, events: [], channels: [], source: '' }
const statusOf = (bus) => ({
  state: { generation: 4, bus: { mode: 'virtual', jobs: [], rate: 1, now: 0, ...bus } },
  meta,
})

describe('the timing argument of simulate', () => {
  it('is null with the wire model off', () => {
    expect(simulateTiming(defaultTiming())).toBeNull()
  })
  it('estimates stuffing without bit-level detail', () => {
    expect(simulateTiming({ ...defaultTiming(), enabled: true, stuffing: 12 })).toEqual({
      nominal: 500,
      data: 2000,
      delay_us: 50,
      stuffing: 12,
      detail: null,
    })
  })
  it('sends stuffing 0 and every fault setting in bit-level mode', () => {
    const t = simulateTiming({ ...defaultTiming(), enabled: true, bitwise: true, fault: 'ack' })
    expect(t.stuffing).toBe(0)
    expect(t.detail).toEqual({ ...defaultFault(), fault: 'ack', enabled: true })
  })
})

describe('rule and channel lines', () => {
  const [pedal, torque, load] = EXAMPLES.find((e) => e.hook === 'multiExample').nodes()
  const [, , alarm] = EXAMPLES.find((e) => e.hook === 'heartbeat').nodes()

  it('names the trigger, the time-out and the action of each node', () => {
    expect([pedal, torque, alarm].map(nodeRule)).toEqual([
      { condition: '每 25 ms', action: '+0 ms → vCAN 1 · 0x300' },
      { condition: 'vCAN 1 · 收到 0x300', action: '+4 ms → vCAN 2 · 0x300' },
      { condition: 'vCAN 1 · 0x200 超过 50 ms', action: '+0 ms → vCAN 1 · 0x202' },
    ])
  })

  it('sums the scene jobs per channel, adds the motor reports on channel 1 and offsets the first frame', () => {
    const job = (task, sent, first) => ({ scenario: true, active: true, task, sent, first })
    const bus = {
      scene_start: 100,
      motor: { reports: 7 },
      jobs: [job(pedal, 3, 100), job(torque, 2, 104), { ...job(load, 9, 50), scenario: false }],
    }
    expect(channelLine([pedal, torque, load], true, bus)).toEqual([
      { channel: 1, sent: 10, first: 0 },
      { channel: 2, sent: 2, first: 4 },
      { channel: 3, sent: 0, first: null },
    ])
  })
})

describe('example scenes', () => {
  const brief = (t) => [
    t.name,
    t.key.channel,
    t.key.id,
    t.trigger ? `${t.trigger.channel}:${t.trigger.id}` : '',
    t.count,
    t.period,
    t.delay,
    t.data,
  ]
  const table = [
    [
      'arbitrationExample',
      { enabled: true },
      true,
      4,
      [
        ['记录节点', 1, 0x500, '', 1000, 1, 0, '01 01 01 01 01 01 01 01'],
        ['制动请求', 1, 0x080, '', 1000, 1, 0, '01 01 01 01 01 01 01 01'],
        ['位置反馈', 1, 0x220, '', 1000, 1, 0, Array(32).fill('01').join(' ')],
      ],
    ],
    ['bitExample', { enabled: true, bitwise: true, fault: 'ack' }, true, 4, null],
    [
      'recoverExample',
      { enabled: true, bitwise: true, fault: 'bit', count: 32, retries: 35, overlap: 3, overload: 1 },
      true,
      4,
      [['故障节点', 1, 0x140, '', 1, 50, 0, '00 00']],
    ],
    [
      'remoteExample',
      { enabled: true, bitwise: true },
      true,
      4,
      [
        ['请求节点', 1, 0x310, '', 1, 20, 0, ''],
        ['应答节点', 1, 0x310, '1:784', 1, 20, 0, '01 02 03 04 05 06 07 08'],
      ],
    ],
    [
      'multiExample',
      {},
      true,
      4,
      [
        ['踏板采样', 1, 0x300, '', 8, 25, 0, '00'],
        ['扭矩反馈', 2, 0x300, '1:768', 8, 25, 4, '00'],
        ['负载监视', 3, 0x302, '2:768', 8, 25, 0, '00'],
      ],
    ],
    [
      'heartbeat',
      {},
      false,
      6,
      [
        ['心跳源', 1, 0x200, '', 5, 20, 0, '01'],
        ['心跳应答', 1, 0x201, '1:512', 5, 20, 6, '02'],
        ['超时告警', 1, 0x202, '1:512', 5, 20, 0, 'FF'],
      ],
    ],
    [
      'computedExample',
      {},
      false,
      4,
      [
        ['踏板采样', 1, 0x300, '', 8, 25, 0, '00'],
        ['扭矩反馈', 1, 0x301, '1:768', 8, 25, 4, '00'],
      ],
    ],
  ]

  let view
  afterEach(() => view?.unmount())

  it.each(table.map(([hook, timing, paused, row, nodes]) => ({ hook, timing, paused, row, nodes })))(
    '$hook builds its templates, timing, start flag and row',
    async ({ hook, timing, paused, row, nodes }) => {
      const fake = installFake({
        connect: (arg) => workspaceReply({ ui: arg.ui }),
        status: statusOf({}),
        simulate: null,
        page: null,
      })
      view = mountView(Simulation, (s) => {
        s.templates = [{ ...defaultTemplate(), name: 'plain' }]
        s.timing = { ...defaultTiming(), nominal: 250 }
      })
      await settle()
      view.el.querySelector(`.${hook}`).click()
      await settle()
      const s = view.store
      expect(s.useMotor).toBe(false)
      const added = s.templates.slice(1)
      if (nodes) expect(added.map(brief)).toEqual(nodes)
      expect(added.every((t) => t.node && t.group)).toBe(true)
      const wantTiming = Object.keys(timing).length
        ? { ...defaultTiming(), ...timing }
        : { ...defaultTiming(), nominal: 250 }
      expect(s.timing).toEqual(wantTiming)
      const rows = view.el.querySelectorAll('.rules tr')
      expect([...rows].findIndex((r) => r.classList.contains('active'))).toBe(row)
      // the example buttons are gone once node templates exist
      expect(view.el.querySelector('.heartbeat')).toBeNull()

      view.el.querySelector('.startScene').click()
      await settle()
      const arg = fake.of('simulate')[0].args.arg
      expect(arg.paused).toBe(paused)
      expect(arg.config).toBeNull()
      expect(arg.templates.map((t) => t.name)[0]).toBe('plain')
      expect(arg.templates.length).toBe(s.templates.length)
      expect(arg.generation).toBe(4)
      expect(fake.of('connect')[0].args.arg.port).toEqual({
        mode: 'virtual',
        channel: 1,
        port: 0,
        rate: 500,
        data_rate: 2000,
        fd: true,
      })
    },
  )

  it('the shared-state formulas reach the engine as written', () => {
    const [pedal, torque] = EXAMPLES.find((e) => e.hook === 'computedExample').nodes()
    expect(pedal.compute).toEqual({
      variable: 'pedal',
      initial: 0,
      expression: 'min(100, pedal + 10)',
      signal: '',
      byte: 0,
    })
    expect(torque.compute.expression).toBe('round((pedal + input) * 1.25)')
  })

  it('loading is refused while a scene runs', async () => {
    installFake({})
    const running = statusOf({ motor: { target: 1500, speed: 0, updates: 0, reports: 0 } })
    view = mountView(Simulation, (s) => {
      s.state = running.state
      s.useMotor = false
    })
    await settle()
    const button = view.el.querySelector('.heartbeat')
    expect(button.closest('fieldset').disabled).toBe(true)
    expect(view.store.templates).toEqual([])
  })
})

describe('simulation view', () => {
  let view
  afterEach(() => view?.unmount())

  it('without motor and nodes a start names what is missing', async () => {
    const fake = installFake({})
    view = mountView(Simulation, (s) => {
      s.useMotor = false
    })
    await settle()
    view.el.querySelector('.startScene').click()
    await settle()
    expect(view.store.warning).toBe('请先添加节点或载入心跳示例')
    expect(fake.names()).toEqual([])
  })

  it('steps a paused clock and resets by disconnecting and starting again', async () => {
    const paused = statusOf({ paused: true, motor: { target: 1500, speed: 900, updates: 3, reports: 3 } })
    const fake = installFake({ status: paused, step_clock: null, disconnect: null, simulate: null })
    view = mountView(Simulation, (s) => {
      s.state = paused.state
      s.cfg = { ...defaultMotor(), target: 2000 }
    })
    await settle()
    const steps = view.el.querySelectorAll('.stepClock')
    expect([...steps].map((b) => b.textContent.trim())).toEqual(['+1 ms', '+10 ms', '+100 ms'])
    steps[2].click()
    await settle()
    expect(fake.of('step_clock')[0].args.arg).toEqual({ ticks: 100, generation: 4 })
    ;[...view.el.querySelectorAll('button')].find((b) => b.textContent.trim() === '复位').click()
    await settle()
    expect(fake.names().filter((n) => n !== 'status')).toEqual(['step_clock', 'disconnect', 'simulate'])
    expect(fake.of('simulate')[0].args.arg.config.target).toBe(2000)
  })

  it('pause, rate, stop and the VCU interrupt send the clock and job actions of the scene', async () => {
    const st = statusOf({
      paused: false,
      rate: 2,
      motor: { target: 1500, speed: 900, updates: 3, reports: 3 },
    })
    const fake = installFake({ status: st, clock: null, stop_job: null })
    view = mountView(Simulation, (s) => {
      s.state = st.state
    })
    await settle()
    const byText = (text) =>
      [...view.el.querySelectorAll('button')].find((b) => b.textContent.trim() === text)
    byText('暂停仿真').click()
    await settle()
    const rate = view.el.querySelector('.bar select')
    rate.value = '0.5'
    rate.dispatchEvent(new Event('change', { bubbles: true }))
    await settle()
    byText('停止仿真').click()
    await settle()
    byText('中断 VCU 指令').click()
    await settle()
    const args = (name) => fake.of(name).map((c) => c.args.arg)
    expect(args('clock')).toEqual([
      { paused: true, rate: 2, generation: 4 },
      { paused: false, rate: 0.5, generation: 4 },
    ])
    expect(args('stop_job')).toEqual([
      { scope: 'scenario', generation: 4 },
      { scope: 'name', name: 'VCU · 目标转速', generation: 4 },
    ])
  })

  it('a lane without bits has its bit-stream button disabled; Bus-Off shows the groups', async () => {
    const lane = (bits, tec) => ({
      bits,
      stuffed: 0,
      fixed: 0,
      errors: 0,
      retries: 0,
      failed: 0,
      overloads: 0,
      load: 1,
      delivered: 0,
      queued: 0,
      losses: 0,
      first_us: null,
      wait_us: 0,
      latency_us: 0,
      peak_us: 0,
      observer: { tec: 0, rec: 0 },
      controllers: { 故障节点: { tec, rec: 0, bus_offs: tec >= 256 ? 1 : 0, recoveries: 0, groups: 7 } },
    })
    const st = statusOf({
      wire: { timing: { detail: defaultFault() }, lanes: { 1: lane(0, 256), 2: lane(40, 130) } },
    })
    installFake({})
    view = mountView(Simulation, (s) => {
      s.state = st.state
    })
    await settle()
    const buttons = view.el.querySelectorAll('.openBits')
    expect([...buttons].map((b) => b.disabled)).toEqual([true, false])
    const lines = [...view.el.querySelectorAll('.lane details .mono')].map((d) =>
      d.textContent.replace(/\s+/g, ' ').trim(),
    )
    expect(lines[0]).toContain('Bus-Off 1 · 恢复 0 · 7/128')
    expect(lines[1]).not.toContain('/128')
    expect(lines[1]).toContain('错误被动')
  })

  it('arriving from the analysis view selects the rule that produced the frame', async () => {
    installFake({})
    view = mountView(Simulation, (s) => {
      s.ruleSource = 'MCU · 状态上报'
    })
    await settle()
    const rows = [...view.el.querySelectorAll('.rules tr')]
    expect(rows.findIndex((r) => r.classList.contains('active'))).toBe(2)
    expect(rows[2].textContent).toContain('状态上报')
    expect(view.store.ruleSource).toBe('')
  })
})

describe('bit-stream dialog', () => {
  let view
  afterEach(() => view?.unmount())
  const cell = (field, high, fast = false) => ({ field, high, fast })
  const attempt = (over) => ({
    key: { id: 0x80, channel: 1, extended: false },
    remote: null,
    fd: false,
    attempt: 1,
    start: 0,
    duration: 100,
    fault: 'ack',
    changed: null,
    cells: [cell('Sof', false), cell('Id', true), cell('Ack', true), cell('Flag', false)],
    samples: null,
    width: 15,
    checksum: 0x1a,
    overload: 0,
    passive: false,
    overlap: 0,
    losses: [],
    ...over,
  })

  it('an empty history opens nothing; a faulty attempt opens on its changed bit', async () => {
    let reply = []
    installFake({ wire_history: () => reply })
    const trace = ref(null)
    const Host = defineComponent({ setup: () => () => h(WireTrace, { ref: trace }) })
    view = mountView(Host)
    await settle()
    await trace.value.show(1)
    await settle()
    expect(view.el.querySelector('.bitDialog')).toBeNull()
    reply = [
      attempt({ changed: 2 }),
      attempt({ attempt: 2, fault: 'none', key: { id: 0x220, channel: 1, extended: false } }),
    ]
    await trace.value.show(1)
    await settle()
    const dialog = view.el.querySelector('.bitDialog')
    expect(
      [...dialog.querySelectorAll('.history button')].map((b) => [
        b.classList.contains('chosen'),
        b.classList.contains('faulty'),
      ]),
    ).toEqual([
      [true, true],
      [false, false],
    ])
    expect(dialog.querySelector('.activeBit').classList.contains('Ack')).toBe(true)
    expect(dialog.querySelector('.Ack.bad')).not.toBeNull()
    expect(dialog.textContent).toContain('原帧 CRC-15 · 0x1A')
    expect(dialog.querySelectorAll('.history button')[1].textContent).toContain('重发成功')
    dialog.querySelector('.closeBits').click()
    await settle()
    expect(view.el.querySelector('.bitDialog')).toBeNull()
  })
})

describe('a new scene project after a live run', () => {
  it('drops the failure of a frame request that the replaced log no longer has', async () => {
    setActivePinia(createPinia())
    const s = useDesk()
    const detail = deferred()
    installFake({
      detail: () => detail.promise,
      new: workspaceReply({ title: '新工程' }),
      page: { start: 0, rows: [], pos: null, seq: null, count: 0, hits: 0 },
    })
    const selecting = s.select(7)
    await s.load('new')
    detail.reject('找不到原始帧')
    await s.run(selecting)
    expect(s.warning).toBe('')
  })

  it('drops that failure also when it comes back before the new workspace', async () => {
    setActivePinia(createPinia())
    const s = useDesk()
    const detail = deferred()
    const loaded = deferred()
    installFake({
      detail: () => detail.promise,
      new: () => loaded.promise,
      page: { start: 0, rows: [], pos: null, seq: null, count: 0, hits: 0 },
    })
    const selecting = s.select(7)
    const loading = s.load('new')
    detail.reject('找不到原始帧')
    await s.run(selecting)
    loaded.resolve(workspaceReply({ title: '新工程' }))
    await loading
    expect(s.warning).toBe('')
  })

  it('still shows the failure of a frame request that is current', async () => {
    setActivePinia(createPinia())
    const s = useDesk()
    installFake({ detail: () => Promise.reject('找不到原始帧') })
    await s.run(s.select(7))
    expect(s.warning).toBe('找不到原始帧')
  })
})
