// The bench smoke routine against a scripted bench: its summary, the "台架冒烟：" checks, the
// refusal of an old session's send, and the wait's error and time-out.
import { describe, expect, it } from 'vitest'
import { reactive } from 'vue'
import { installFake } from './fake.js'
import { runBenchSmoke } from '../src/smoke/bench.js'

// A bench that answers as the real one does when every feature works; `over` replaces answers,
// its `status` the keys of the bench status.
function scriptedBench({ status: statusOver = {}, ...over } = {}) {
  const bench = { generation: 1, diagnostics: 0 }
  const status = () => ({
    generation: bench.generation,
    error: '',
    test: { status: 'passed' },
    channels: [{ sent: 4, received: 4 }],
    replay: { active: false, sent: 6, p95_error_us: 140 },
    diagnostic_active: false,
    ...statusOver,
  })
  const handlers = {
    disconnect: null,
    bench_disconnect: null,
    bench_status: status,
    bench_connect: () => {
      bench.generation += 1
    },
    bench_stop: () => {
      bench.generation += 1
    },
    bench_send: (arg) => {
      if (arg.generation !== bench.generation) throw '已全停或通道已切换，请重新确认任务'
    },
    bench_read_report: { frames: [{}, {}, {}], devices: [{}, {}] },
    bench_discover: { count: 3 },
    bench_diagnostic: null,
    bench_diagnostic_status: () => {
      bench.diagnostics += 1
      if (bench.diagnostics === 1) return { status: 'running' }
      if (bench.diagnostics === 2) return { status: 'passed' }
      const frame = { fd: true, brs: true }
      return { status: 'passed', uds: { ascii: 'ABCDEFGHIJKLMNOPQ' }, frames: [frame, frame, frame, frame] }
    },
    ...over,
  }
  return installFake(handlers)
}

function fakeStore() {
  return reactive({
    tab: 0,
    meta: { count: 0 },
    async action() {},
    async captureBench() {},
    async load() {
      this.meta = { count: 12 }
    },
  })
}

// No real waiting: each pause moves a fake clock on by the pause.
function fastClock() {
  let t = 0
  return { clock: () => t, pause: async (ms) => void (t += ms) }
}

describe('the bench smoke routine', () => {
  it('returns the summary after driving two loopback channels', async () => {
    const fake = scriptedBench()
    const store = fakeStore()
    const summary = await runBenchSmoke(store, fastClock())
    expect(summary).toMatchObject({
      channels: 2,
      test: 'passed',
      replayed: 6,
      diagnostic: 'passed',
      diagnosticFd: 'passed',
      intervalP95Us: 140,
      hardware: false,
    })
    expect(summary.capture).toMatch(/^bench-[0-9a-f-]{36}\.asc$/)
    expect(summary.exported).toBe(summary.capture.replace('.asc', '.blf'))
    expect(summary.evidence).toBe(summary.capture.replace('.asc', '.json'))
    expect(store.tab).toBe(6)
    const [connect] = fake.of('bench_connect')
    expect(connect.args.arg.channels.map((c) => [c.driver, c.endpoint, c.silent, c.fd])).toEqual([
      ['loopback', 'loop1', false, true],
      ['loopback', 'loop2', false, true],
    ])
    const [replay] = fake.of('bench_replay')
    expect(replay.args.arg.config.items).toEqual([
      { path: summary.capture, repeats: 1, ids: [291], channels: { 1: 2 }, tx_only: true },
    ])
  })

  it.each([
    {
      what: 'a report without both devices',
      over: { bench_read_report: { frames: [{}, {}, {}], devices: [{}] } },
      error: '台架冒烟：报告证据和设备快照',
    },
    {
      what: 'a capture that discovery cannot use',
      over: { bench_discover: { count: 2 } },
      error: '台架冒烟：采集送入分析',
    },
    {
      what: 'a send of the old session accepted after the stop',
      over: { bench_send: null },
      error: '全停必须拒绝旧会话发送',
    },
    {
      what: 'a replay that sent the wrong number of frames',
      over: { status: { replay: { active: false, sent: 3 } } },
      error: '台架冒烟：ASC 实际回灌、过滤、重映射和循环',
    },
    {
      what: 'a bench status that carries an error while waiting',
      over: { status: { error: '回环设备已关闭', test: { status: 'running' } } },
      error: '台架冒烟：回环设备已关闭',
    },
    {
      what: 'a test that never passes',
      over: { status: { test: { status: 'running' } } },
      error: '台架冒烟超时',
    },
    {
      what: 'a failed request',
      over: {
        bench_connect: () => {
          throw '请先断开台架设备并刷新状态'
        },
      },
      error: '请先断开台架设备并刷新状态',
    },
  ])('fails with its text on $what', async ({ over, error }) => {
    scriptedBench(over)
    await expect(runBenchSmoke(fakeStore(), fastClock())).rejects.toBe(error)
  })

  it('gives up waiting after five seconds of polls every 20 ms', async () => {
    const fake = scriptedBench({ status: { test: { status: 'running' } } })
    const time = fastClock()
    await expect(runBenchSmoke(fakeStore(), time)).rejects.toBe('台架冒烟超时')
    // Two reads for the generations, then one poll per 20 ms up to and at the fifth second.
    expect(fake.of('bench_status').length).toBe(2 + 251)
    expect(time.clock()).toBe(5000)
  })
})
