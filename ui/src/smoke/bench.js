// The bench smoke routine: two software loopback channels driven through the bench's actions,
// each check naming the feature it proves. It returns the summary the smoke report keeps under
// `workbench`; any failure ends it at once with its text.
import * as requests from '../store/requests.js'
import { benchFrame, diagnosticConfig } from '../helpers/bench.js'
import { defaultDevice, defaultWorkbench } from '../helpers/defaults.js'
import { makeKey, randomToken } from '../helpers/records.js'
import { TAB } from '../registry.js'
import { sleep } from './kit.js'

export const BENCH_PREFIX = '台架冒烟：'
export const BENCH_TIMEOUT = '台架冒烟超时'
const WAIT_MS = 5000
const WAIT_STEP_MS = 20

const EVENT_SCRIPT = `if event.kind == "start" {
  state.count = 0;
}
if event.kind == "tick" && state.count < 3 {
  emit(1, 291, "AB", false, false);
  state.count += 1;
}
`

function check(condition, text) {
  if (!condition) throw BENCH_PREFIX + text
}

// Polls the bench status until the condition holds; a status error ends the wait at once.
// `clock` and `pause` are replaceable for tests.
export async function waitForBench(condition, { clock = () => Date.now(), pause = sleep } = {}) {
  const end = clock() + WAIT_MS
  for (;;) {
    const status = await requests.bench('bench_status')
    if (status?.error) throw BENCH_PREFIX + status.error
    if (condition(status)) return status
    if (clock() >= end) throw BENCH_TIMEOUT
    await pause(WAIT_STEP_MS)
  }
}

const condition = (channel, id, data) => ({
  key: makeKey(id, channel),
  fd: false,
  data,
  mask: [],
  signal: '',
  min: 0,
  max: 0,
})

function node(name, trigger, frame) {
  return { name, trigger, frame, delay_ms: 1, period_ms: 10, count: 1 }
}

async function generation() {
  return (await requests.bench('bench_status')).generation
}

export async function runBenchSmoke(store, options = {}) {
  const wait = (cond) => waitForBench(cond, options)
  const base = `bench-${randomToken()}`
  const files = { asc: `${base}.asc`, blf: `${base}.blf`, json: `${base}.json` }

  await store.action('disconnect')
  await requests.bench('bench_disconnect')
  const g0 = await generation()
  const devices = [1, 2].map((n) => ({ ...defaultDevice(n), silent: false, fd: true }))
  await requests.bench('bench_connect', { channels: devices, generation: g0, confirmed: true })
  const g1 = await generation()

  await requests.bench('bench_record', { path: files.asc })
  await requests.bench('bench_nodes', {
    generation: g1,
    nodes: [node('软件 ECU', condition(1, 0x700, [1]), benchFrame(2, '708', '62 F1 90', false, false))],
  })
  const plan = {
    name: '跨通道请求响应',
    steps: [
      { kind: 'send', frame: benchFrame(1, '700', '01', false, false) },
      { kind: 'wait', condition: condition(2, 0x708, [98, 241, 144]), timeout_ms: 1000 },
    ],
  }
  await requests.bench('bench_test', { generation: g1, plan })
  await wait((s) => s?.test?.status === 'passed')

  await requests.bench('bench_report', { path: files.json })
  const report = await requests.bench('bench_read_report', { path: files.json })
  check((report?.frames?.length ?? 0) >= 3 && report?.devices?.length === 2, '报告证据和设备快照')

  const fdFrame = {
    ...benchFrame(2, '1AA', '00 01 02 03 04 05 06 07 08 09 0A 0B', false, true),
    brs: true,
  }
  await requests.bench('bench_send', { generation: g1, frame: fdFrame })
  await requests.bench('bench_send', {
    generation: g1,
    frame: { ...benchFrame(2, '2AB', '', true, false), remote: 8 },
  })

  await requests.bench('bench_script', { generation: g1, interval_ms: 10, source: EVENT_SCRIPT })
  await wait((s) => (s?.channels?.[0]?.sent ?? 0) >= 4 && (s?.channels?.[0]?.received ?? 0) >= 4)

  await requests.bench('bench_record')
  await store.captureBench()
  await requests.exportFrames({ path: files.blf })
  const discovered = await requests.bench('bench_discover', { key: makeKey(0x123, 1) })
  check((discovered?.count ?? 0) >= 3, '采集送入分析')

  await requests.bench('bench_stop')
  const g2 = await generation()
  let accepted = true
  try {
    await requests.bench('bench_send', { generation: g1, frame: benchFrame(1, '123', '01', false, false) })
  } catch {
    accepted = false
  }
  if (accepted) throw '全停必须拒绝旧会话发送'

  await requests.bench('bench_replay', {
    generation: g2,
    config: {
      items: [{ path: files.asc, repeats: 1, ids: [291], channels: { 1: 2 }, tx_only: true }],
      cycles: 2,
      speed: 1,
      interval_us: 1000,
      gap_us: 1000,
    },
  })
  const replayed = await wait((s) => !!s?.replay && !s.replay.active)
  check(replayed.replay.sent === 6, 'ASC 实际回灌、过滤、重映射和循环')

  await requests.bench('bench_nodes', {
    generation: g2,
    nodes: [
      node(
        '诊断 ECU',
        condition(1, 0x700, [3, 34]),
        benchFrame(1, '708', '06 62 F1 90 41 42 43 00', false, false),
      ),
    ],
  })
  await requests.bench('bench_diagnostic', {
    generation: g2,
    config: { tx: makeKey(0x700, 1), rx: makeKey(0x708, 1), data: [34, 241, 144], timeout_ms: 1000 },
  })
  let diagnostic = await requests.bench('bench_diagnostic_status')
  for (let i = 0; i < 100 && diagnostic?.status === 'running'; i++) {
    await (options.pause ?? sleep)(WAIT_STEP_MS)
    diagnostic = await requests.bench('bench_diagnostic_status')
  }
  check(diagnostic?.status === 'passed', 'UDS 实际请求响应闭环')

  const fdSettings = {
    ...defaultWorkbench(),
    diagnosticFd: true,
    diagnosticBrs: true,
    diagnosticDl: 12,
    diagnosticBlock: 1,
    diagnosticStmin: 300,
  }
  const fdConfig = diagnosticConfig(fdSettings)
  const fdTrigger = (data) => ({ ...condition(1, 0x700, data), key: fdConfig.tx, fd: true })
  const fdAnswer = (data) => ({ ...benchFrame(1, '708', data, false, true), brs: true })
  await requests.bench('bench_nodes', {
    generation: g2,
    nodes: [
      node('FD 首帧', fdTrigger([3, 34, 241, 144]), fdAnswer('10 14 62 F1 90 41 42 43 44 45 46 47')),
      node('FD 流控应答', fdTrigger([48, 1, 243]), fdAnswer('21 48 49 4A 4B 4C 4D 4E 4F 50 51 00')),
    ],
  })
  await requests.bench('bench_diagnostic', { generation: g2, config: fdConfig })
  await wait((s) => s?.diagnostic_active === false)
  const fd = await requests.bench('bench_diagnostic_status')
  const frames = fd?.frames || []
  check(
    fd?.status === 'passed' &&
      fd.uds?.ascii === 'ABCDEFGHIJKLMNOPQ' &&
      frames.length === 4 &&
      frames.every((f) => f.fd && f.brs),
    'CAN FD/BRS 诊断流控与多帧响应',
  )

  await requests.bench('bench_disconnect')
  await store.load('import', files.blf)
  check(store.meta.count >= 10, 'BLF 导出再导入')
  store.tab = TAB.bench
  return {
    channels: 2,
    test: 'passed',
    replayed: replayed.replay.sent,
    diagnostic: diagnostic.status,
    diagnosticFd: fd.status,
    intervalP95Us: replayed.replay.p95_error_us,
    capture: files.asc,
    exported: files.blf,
    evidence: files.json,
    hardware: false,
  }
}
