// Default records: signal, motor settings, transmit template, wire timing and faults, bench
// devices and the bench view's settings. Each call returns a fresh record that the caller owns.
import { makeKey } from './records.js'
import { benchFrame } from './bench.js'

export function defaultSignal() {
  return {
    name: 'MotorSpeed',
    start: 0,
    bits: 16,
    little: true,
    signed: false,
    factor: 1,
    offset: 0,
    min: null,
    max: null,
    unit: 'rpm',
    labels: {},
    receiver: 'Vector__XXX',
    tentative: true,
  }
}

export function defaultMotor() {
  return { target: 1500, period: 10, step: 100, timeout: 100, first: 10, mute: false, interrupt: false }
}

export function defaultTemplate() {
  return {
    key: makeKey(384),
    name: 'Motor_Command',
    group: '电机台架',
    data: '05 DC 00 00 00 00 00 00',
    fd: false,
    period: 10,
    count: 100,
    delay: 0,
    node: false,
    trigger: null,
  }
}

export function defaultFault() {
  return {
    fault: 'none',
    channel: 1,
    count: 1,
    retries: 3,
    overlap: 0,
    overload: 0,
    recover: true,
    sample: 80,
    data_sample: 80,
    sjw: 10,
    ppm: 0,
  }
}

export function defaultTiming() {
  return {
    enabled: false,
    nominal: 500,
    data: 2000,
    delay_us: 50,
    stuffing: 10,
    bitwise: false,
    ...defaultFault(),
  }
}

export function defaultDevice(n = 1) {
  return {
    driver: 'loopback',
    endpoint: `loop${n}`,
    channel: n,
    silent: true,
    fd: false,
    rate: 500,
    data_rate: 2000,
    serial_rate: 115200,
  }
}

// The payload the default reply and check steps answer with.
export const REPLY_DATA = 'DC 05 00 00 00 00 00 00'

const SAMPLE_SCRIPT = `// 示例事件脚本：启动时清零，每个 tick 计数，前 5 次发送 0x200
if event.kind == "start" {
  state.count = 0;
}
if event.kind == "tick" {
  state.count += 1;
  if state.count <= 5 {
    emit(1, 0x200, "01 02", false, false);
  }
}
`

export function defaultWorkbench() {
  const condition = (id) => ({
    key: makeKey(id, 1),
    fd: false,
    data: [1, 2],
    mask: [],
    signal: '',
    min: 0,
    max: 0,
  })
  const plan = {
    name: '请求与应答',
    steps: [
      { kind: 'send', frame: benchFrame(1, '700', '01 02', false, false) },
      { kind: 'wait', condition: condition(0x708), timeout_ms: 1000 },
    ],
  }
  const nodes = [
    {
      name: 'ECU 应答',
      trigger: condition(0x700),
      frame: benchFrame(1, '708', '01 02', false, false),
      delay_ms: 10,
      period_ms: 100,
      count: 100,
    },
  ]
  return {
    devices: [defaultDevice(1)],
    txChannel: 1,
    txId: '700',
    txData: '01 02',
    txExtended: false,
    txFd: false,
    txBrs: false,
    replayItems: [{ path: '', repeats: 1, ids: '', mapping: '', txOnly: false }],
    cycles: 1,
    speed: 1,
    fixed: false,
    interval: 10,
    gap: 10,
    toleranceUs: 0,
    testName: '请求与应答',
    replyId: '708',
    replyData: '01 02',
    timeout: 1000,
    plan: JSON.stringify(plan, null, 2),
    nodes: JSON.stringify(nodes, null, 2),
    diagnosticTx: '700',
    diagnosticRx: '708',
    diagnosticData: '22 F1 90',
    diagnosticChannel: 1,
    diagnosticExtended: false,
    diagnosticFd: false,
    diagnosticBrs: false,
    diagnosticDl: 64,
    diagnosticFixedDl: false,
    diagnosticBlock: 0,
    diagnosticStmin: 1000,
    diagnosticPadding: '00',
    discoverId: '181',
    discoverChannel: 1,
    discoverExtended: false,
    script: SAMPLE_SCRIPT,
    scriptInterval: 100,
  }
}
