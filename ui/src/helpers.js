// Small functions and default records shared by the store and every view. None keeps state:
// each call returns a fresh value that the caller owns. Checks throw their message as a text,
// which the store's `run` shows as a warning.
import { invoke } from './shell.js'

// ---------------------------------------------------------------------------------------------
// Keys and default records

export function makeKey(id = 385, channel = 1, extended = false) {
  return { id, channel, extended }
}

export function sameKey(a, b) {
  return !!a && !!b && a.channel === b.channel && a.id === b.id && !!a.extended === !!b.extended
}

export function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value))
}

export function defaultSignal() {
  return {
    name: 'MotorSpeed', start: 0, bits: 16, little: true, signed: false, factor: 1, offset: 0,
    min: null, max: null, unit: 'rpm', labels: {}, receiver: 'Vector__XXX', tentative: true,
  }
}

export function defaultMotor() {
  return { target: 1500, period: 10, step: 100, timeout: 100, first: 10, mute: false, interrupt: false }
}

export function defaultTemplate() {
  return {
    key: makeKey(384), name: 'Motor_Command', group: '电机台架', data: '05 DC 00 00 00 00 00 00',
    fd: false, period: 10, count: 100, delay: 0, node: false, trigger: null,
  }
}

export function defaultFault() {
  return {
    fault: 'none', channel: 1, count: 1, retries: 3, overlap: 0, overload: 0, recover: true,
    sample: 80, data_sample: 80, sjw: 10, ppm: 0,
  }
}

export function defaultTiming() {
  return {
    enabled: false, nominal: 500, data: 2000, delay_us: 50, stuffing: 10, bitwise: false,
    ...defaultFault(),
  }
}

export function defaultDevice(n = 1) {
  return {
    driver: 'loopback', endpoint: `loop${n}`, channel: n, silent: true, fd: false, rate: 500,
    data_rate: 2000, serial_rate: 115200,
  }
}

// The payload the default reply and check steps answer with.
export const REPLY_DATA = 'DC 05 00 00 00 00 00 00'

export function defaultStep(kind) {
  switch (kind) {
    case 'probe':
      return {
        kind,
        probe: {
          key: makeKey(0), fd: false, data: '', remote: null, attempt: 1, bit: 42,
          pattern: '100000011111111', errors: 1, delivered: true,
          timing: { nominal: 500, data: 2000, delay_us: 0, stuffing: 0, detail: { ...defaultFault(), fault: 'ack' } },
        },
      }
    case 'init':
      return { kind, motor: null }
    case 'reply':
      return {
        kind,
        task: {
          ...defaultTemplate(), key: makeKey(385), trigger: makeKey(384), node: true, name: '状态应答',
          count: 1, data: REPLY_DATA, delay: 12,
        },
        signal: '', value: 1500,
      }
    case 'send':
      return { kind, task: { ...defaultTemplate(), count: 1 }, signal: '', value: 1500 }
    case 'sync':
      return {
        kind,
        targets: [1, 2].map((ch) => ({ key: makeKey(385, ch), fd: false, signal: '' })),
        timeout: 50, skew: 5,
      }
    case 'wait':
      return { kind, key: makeKey(385), fd: false, timeout: 50, signal: '' }
    case 'gap':
      return { kind, after: 5, ms: 30 }
    case 'check':
      return { kind, signal: '', min: 1450, max: 1550, data: REPLY_DATA }
    case 'hold':
      return { kind, key: makeKey(385), signal: 'MotorSpeed', min: 1450, max: 1550, timeout: 300, ms: 50 }
    case 'delay':
      return { kind, ms: 10 }
    case 'mark':
      return { kind, text: '响应已确认' }
    case 'stop':
      return { kind, name: '' }
    default:
      throw `未知步骤 · ${kind}`
  }
}

export function defaultPlans() {
  const kinds = ['init', 'reply', 'send', 'wait', 'check', 'mark', 'stop']
  return [
    { name: '请求与应答', steps: kinds.map(defaultStep) },
    {
      name: '电机稳态',
      steps: [
        { kind: 'init', motor: defaultMotor() },
        { kind: 'send', task: defaultTemplate(), signal: 'TargetSpeed', value: 1500 },
        defaultStep('wait'),
        defaultStep('hold'),
        defaultStep('stop'),
      ],
    },
  ]
}

export function muxPlan() {
  return {
    name: '复用转速反馈',
    steps: [
      defaultStep('init'),
      {
        kind: 'reply',
        task: {
          ...defaultTemplate(), name: '传感器应答', key: makeKey(512), trigger: makeKey(384), node: true,
          count: 1, delay: 12, data: '12 00 00 02',
        },
        signal: 'Speed', value: 3000,
      },
      defaultStep('send'),
      { kind: 'wait', key: makeKey(512), fd: false, timeout: 50, signal: 'Speed' },
      { kind: 'check', signal: 'Speed', min: 3000, max: 3000, data: '' },
      defaultStep('mark'),
      defaultStep('stop'),
    ],
  }
}

export function dualPlan() {
  const zeros = (n) => Array(n).fill('00').join(' ')
  const reply = (ch) => ({
    kind: 'reply',
    task: {
      ...defaultTemplate(), name: `反馈 ${ch}`, key: makeKey(544, ch), trigger: makeKey(384, ch),
      node: true, fd: ch === 2, count: 1, delay: ch === 1 ? 10 : 13, data: zeros(ch === 1 ? 8 : 12),
    },
    signal: ch === 1 ? 'Torque' : 'Position',
    value: ch === 1 ? 12.5 : 100.25,
  })
  const send = (ch) => ({
    kind: 'send',
    task: { ...defaultTemplate(), name: `请求 ${ch}`, key: makeKey(384, ch), count: 1, data: '01' },
    signal: '', value: 0,
  })
  return {
    name: '双通道首帧同步',
    steps: [
      defaultStep('init'), reply(1), reply(2), send(1), send(2),
      {
        kind: 'sync',
        targets: [
          { key: makeKey(544, 1), fd: false, signal: 'Torque' },
          { key: makeKey(544, 2), fd: true, signal: 'Position' },
        ],
        timeout: 50, skew: 3,
      },
      defaultStep('stop'),
    ],
  }
}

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
    key: makeKey(id, 1), fd: false, data: [1, 2], mask: [], signal: '', min: 0, max: 0,
  })
  const plan = {
    name: '请求与应答',
    steps: [
      { kind: 'send', frame: benchFrame(1, '700', '01 02', false, false) },
      { kind: 'wait', condition: condition(0x708), timeout_ms: 1000 },
    ],
  }
  const nodes = [{
    name: 'ECU 应答', trigger: condition(0x700), frame: benchFrame(1, '708', '01 02', false, false),
    delay_ms: 10, period_ms: 100, count: 100,
  }]
  return {
    devices: [defaultDevice(1)],
    txChannel: 1, txId: '700', txData: '01 02', txExtended: false, txFd: false, txBrs: false,
    replayItems: [{ path: '', repeats: 1, ids: '', mapping: '', txOnly: false }],
    cycles: 1, speed: 1, fixed: false, interval: 10, gap: 10, toleranceUs: 0,
    testName: '请求与应答', replyId: '708', replyData: '01 02', timeout: 1000,
    plan: JSON.stringify(plan, null, 2),
    nodes: JSON.stringify(nodes, null, 2),
    diagnosticTx: '700', diagnosticRx: '708', diagnosticData: '22 F1 90',
    diagnosticChannel: 1, diagnosticExtended: false, diagnosticFd: false, diagnosticBrs: false,
    diagnosticDl: 64, diagnosticFixedDl: false, diagnosticBlock: 0, diagnosticStmin: 1000,
    diagnosticPadding: '00',
    discoverId: '181', discoverChannel: 1, discoverExtended: false,
    script: SAMPLE_SCRIPT, scriptInterval: 100,
  }
}

// ---------------------------------------------------------------------------------------------
// Formatting

export function idText(key) {
  const hex = Number(key.id).toString(16).toUpperCase()
  return '0x' + hex.padStart(key.extended ? 8 : 3, '0')
}

export function byteHex(n) {
  return (Number(n) & 0xff).toString(16).toUpperCase().padStart(2, '0')
}

export function bytesHex(list) {
  return Array.from(list || [], byteHex).join(' ')
}

export const hexText = bytesHex

export function secondsText(us) {
  const n = Number(us) || 0
  return n % 1000 === 0 ? (n / 1e6).toFixed(3) : (n / 1e6).toFixed(6)
}

const numberFormat = new Intl.NumberFormat('en-US', { maximumFractionDigits: 6, useGrouping: true })

export function numberText(x) {
  const n = Number(x)
  if (!Number.isFinite(n)) return String(x)
  const rounded = Math.round(n * 1e6) / 1e6
  return numberFormat.format(Object.is(rounded, -0) ? 0 : rounded)
}

export function fileName(path) {
  const text = String(path ?? '')
  const tail = text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1)
  return tail === '' ? text : tail
}

const NAMED_COLORS = {
  TargetSpeed: '#c399ff', MotorSpeed: '#41ebc5', MotorTemp: '#ffcb64', Torque: '#ffc45e',
  FaultCode: '#a7b3c5',
}
const PALETTE = ['#80beff', '#e5a1ff', '#59e2cf', '#fc906c', '#fcce64']

export function signalColor(name) {
  if (Object.hasOwn(NAMED_COLORS, name)) return NAMED_COLORS[name]
  let sum = 0
  for (const ch of String(name)) sum += ch.codePointAt(0)
  return PALETTE[sum % 5]
}

// ---------------------------------------------------------------------------------------------
// Signals

export function signalBits(signal) {
  const out = []
  const count = Math.min(Number(signal.bits) || 0, 64)
  let pos = Number(signal.start) || 0
  for (let i = 0; i < count; i++) {
    out.push(pos)
    if (signal.little) pos += 1
    else pos = pos % 8 === 0 ? pos + 15 : pos - 1
  }
  return out
}

function muxOf(signal) {
  const mux = signal.mux
  if (!mux) return null
  if (Array.isArray(mux)) return { parent: mux[0], ranges: mux[1] || [] }
  return mux
}

export function muxText(signal) {
  const mux = muxOf(signal)
  if (!mux) return ''
  return (mux.ranges || []).map(([a, b]) => (a === b ? `${a}` : `${a}-${b}`)).join(', ')
}

export function signalTags(signal) {
  const parts = []
  if (signal.selector) parts.push('开关')
  const mux = muxOf(signal)
  if (mux) parts.push(`${mux.parent} = ${muxText(signal)}`)
  return parts.join(' · ')
}

export function parseMuxRanges(text) {
  const out = []
  for (const raw of String(text).split(/[,，]/)) {
    const part = raw.trim()
    const m = /^(\d+)(?:\s*-\s*(\d+))?$/.exec(part)
    if (!m) throw '复用条件应为 0-2, 5'
    const a = Number(m[1])
    const b = m[2] === undefined ? a : Number(m[2])
    if (a > b || b > 4294967295) throw '复用范围无效'
    out.push([a, b])
  }
  return out
}

export function messageTiming(db, message) {
  const catalog = db?.catalogs?.[message.key.channel] ?? db?.catalogs?.[String(message.key.channel)]
  const definitions = catalog?.definitions || {}
  const own = message.props?.values || {}
  const value = (name) => {
    const def = definitions[name]
    if (Object.hasOwn(own, name)) {
      const v = own[name]
      if (def && def.kind === 'ENUM') return def.args?.[Number(v)]
      return v
    }
    return def ? (def.default ?? undefined) : undefined
  }
  const format = value('VFrameFormat')
  const fd = message.len > 8 || (typeof format === 'string' && format.endsWith('_FD'))
  const cycleText = value('GenMsgCycleTime')
  const cycle = cycleText === undefined || cycleText === null || String(cycleText).trim() === ''
    ? NaN : Number(cycleText)
  const period = Number.isInteger(cycle) && cycle >= 1 && cycle <= 600000 ? cycle : null
  return { fd, period }
}

export function validAxis(axis) {
  if (!axis || typeof axis !== 'object') return false
  const unitOk = axis.unit === null || axis.unit === undefined || typeof axis.unit === 'string'
  const { min, max } = axis
  return unitOk && typeof min === 'number' && typeof max === 'number' && Number.isFinite(min) &&
    Number.isFinite(max) && min < max && Number.isFinite(max - min)
}

export function errorStateLabel(controller) {
  const tec = Number(controller?.tec) || 0
  const rec = Number(controller?.rec) || 0
  if (tec >= 256) return 'Bus-Off'
  if (tec >= 128 || rec >= 128) return '错误被动'
  return '错误主动'
}

// ---------------------------------------------------------------------------------------------
// Step plans

export function planChannelsText(plans) {
  const channels = new Set()
  const addKey = (k) => { if (k && Number.isFinite(Number(k.channel))) channels.add(Number(k.channel)) }
  for (const plan of [].concat(plans || [])) {
    for (const step of plan?.steps || []) {
      if (step.kind === 'probe') addKey(step.probe?.key)
      if (step.kind === 'init' && step.motor) channels.add(1)
      addKey(step.key)
      addKey(step.task?.key)
      addKey(step.task?.trigger)
      for (const t of step.targets || []) addKey(t.key)
    }
  }
  if (channels.size === 0) channels.add(1)
  return 'vCAN ' + [...channels].sort((a, b) => a - b).join(' + ')
}

export const stepLabels = {
  init: '初始化', probe: '故障注入与逐位断言', reply: '虚拟应答', send: '发送', wait: '等待响应',
  sync: '同步等待', check: '判断', hold: '稳态判断', delay: '延时', gap: '模拟接收缺口',
  mark: '记录标记', stop: '停止任务',
}

const keyText = (key) => `CAN ${key.channel} · ${idText(key)}`

export function stepSummary(step) {
  switch (step.kind) {
    case 'probe': {
      const p = step.probe
      return `${keyText(p.key)} · 第 ${p.attempt} 次 · 位 ${p.bit} · ${p.pattern}`
    }
    case 'init':
      return step.motor ? '虚拟电机 · 0 rpm' : '复位虚拟通道'
    case 'reply':
    case 'send': {
      const t = step.task
      let text = keyText(t.key) + ' · ' + (step.signal ? `${step.signal} = ${step.value}` : t.data)
      if (step.kind === 'reply') text += ` · +${t.delay} ms`
      else if (t.count > 1) text += ` · 每 ${t.period} ms`
      return text
    }
    case 'sync':
      return `${step.targets.map((t) => keyText(t.key)).join(' / ')} · 限时 ${step.timeout} ms · 偏差 ≤ ${step.skew} ms`
    case 'wait':
      return `Rx ${keyText(step.key)}${step.signal ? ` · ${step.signal}` : ''} · ≤ ${step.timeout} ms`
    case 'check':
      return step.signal ? `${step.signal} ∈ [${step.min}, ${step.max}]` : `HEX = ${step.data}`
    case 'hold':
      return `${step.signal} ∈ [${step.min}, ${step.max}] · 保持 ${step.ms} ms`
    case 'gap':
      return `+${step.after} ms 起丢失 ${step.ms} ms 接收数据`
    case 'delay':
      return `${step.ms} ms`
    case 'mark':
      return step.text
    case 'stop':
      return step.name || '本用例全部发送'
    default:
      return ''
  }
}

// ---------------------------------------------------------------------------------------------
// Bench checks

export function parseKey(channel, idTextIn, extended) {
  const ch = Number(channel)
  const text = String(idTextIn ?? '').trim()
  const m = /^(?:0[xX])?([0-9a-fA-F]{1,8})$/.exec(text)
  if (!Number.isInteger(ch) || ch < 1 || ch > 256 || !m) throw '通道或十六进制 ID 无效'
  const id = parseInt(m[1], 16)
  if (id > (extended ? 0x1fffffff : 0x7ff)) throw 'ID 超出所选帧格式范围'
  return { id, channel: ch, extended: !!extended }
}

export function parseHexBytes(text, max = 64) {
  const digits = String(text ?? '').replace(/\s+/g, '')
  if (digits === '') return []
  if (digits.length % 2 !== 0 || digits.length / 2 > max || !/^[0-9a-fA-F]+$/.test(digits)) {
    throw 'HEX 必须为完整字节'
  }
  const out = []
  for (let i = 0; i < digits.length; i += 2) out.push(parseInt(digits.slice(i, i + 2), 16))
  return out
}

const FD_LENGTHS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64]

export function benchFrame(channel, idTextIn, dataText, extended, fd) {
  const data = parseHexBytes(dataText, fd ? 64 : 8)
  if (!FD_LENGTHS.includes(data.length)) throw 'CAN DLC 不支持此长度'
  const key = parseKey(channel, idTextIn, extended)
  return { key, data, us: 0, original: 0, dir: 'Tx', fd: !!fd, brs: false, error: false, source: '台架手动发送' }
}

export function diagnosticConfig(w) {
  const padding = parseHexBytes(w.diagnosticPadding, 1)
  const data = parseHexBytes(w.diagnosticData, 4095)
  if (data.length === 0 || padding.length !== 1) throw '请填写请求数据和一个 HEX 填充字节'
  const fd = !!w.diagnosticFd
  const dl = fd ? Number(w.diagnosticDl) : 8
  const block = Number(w.diagnosticBlock)
  if (![8, 12, 16, 20, 24, 32, 48, 64].includes(dl) || !Number.isInteger(block) || block < 0 || block > 255) {
    throw '帧长或流控块大小无效'
  }
  const stmin = Number(w.diagnosticStmin)
  const stminOk = Number.isInteger(stmin) && stmin >= 0 && stmin <= 127000 &&
    (stmin < 1000 ? stmin % 100 === 0 : stmin % 1000 === 0)
  if (!stminOk) throw 'STmin 须为 0–127 整毫秒或 100–900 整百微秒'
  const tx = parseKey(w.diagnosticChannel, w.diagnosticTx, w.diagnosticExtended)
  const rx = parseKey(w.diagnosticChannel, w.diagnosticRx, w.diagnosticExtended)
  return {
    tx, rx, data, timeout_ms: w.timeout, fd, brs: fd && !!w.diagnosticBrs, tx_dl: dl,
    fixed_dl: fd && !!w.diagnosticFixedDl, block_size: block, stmin_us: stmin, padding: padding[0],
  }
}

function msToUs(ms) {
  const us = Math.round(Number(ms) * 1000)
  if (!Number.isFinite(us) || us < 100 || us > 60000000) throw '间隔应为 0.100–60000 ms'
  return us
}

export function replayConfig(w) {
  const tolerance = Number(w.toleranceUs)
  if (!Number.isInteger(tolerance) || tolerance < 0 || tolerance > 60000000) {
    throw '超时停发阈值须为 0–60000000 整微秒'
  }
  const items = (w.replayItems || []).map((item) => {
    const channels = {}
    const mapping = String(item.mapping ?? '').trim()
    if (mapping !== '') {
      for (const pair of mapping.split(',')) {
        const m = /^\s*(\d+)\s*:\s*(\d+)\s*$/.exec(pair)
        const from = m ? Number(m[1]) : 0
        const to = m ? Number(m[2]) : 0
        if (!m || from < 1 || from > 256 || to < 1 || to > 256) throw '通道映射格式：1:2,2:3'
        if (Object.hasOwn(channels, from)) throw '源通道重复映射'
        channels[from] = to
      }
    }
    const idsText = String(item.ids ?? '').trim()
    const ids = idsText === '' ? [] : idsText.split(',').map((t) => parseKey(1, t, true).id)
    return { path: item.path, repeats: item.repeats, ids, channels, tx_only: !!item.txOnly }
  })
  return {
    items, cycles: w.cycles, speed: w.speed,
    interval_us: w.fixed ? msToUs(w.interval) : null,
    gap_us: msToUs(w.gap),
    tolerance_us: tolerance,
  }
}

// ---------------------------------------------------------------------------------------------
// CSV and dialogs

function csvField(value) {
  if (value === null || value === undefined) return ''
  if (typeof value === 'string') {
    const guarded = /^\s*[=+@-]/.test(value) ? "'" + value : value
    return '"' + guarded.replace(/"/g, '""') + '"'
  }
  if (typeof value === 'object') return String(JSON.stringify(value))
  return String(value)
}

export function csvText(rows) {
  if (!rows || rows.length === 0) return ''
  const keys = Object.keys(rows[0])
  const lines = [keys.join(',')]
  for (const row of rows) lines.push(keys.map((k) => csvField(row[k])).join(','))
  return lines.map((l) => l + '\r\n').join('')
}

export async function pickFile(filterName, extensions) {
  const path = await invoke('dialog_open', { filters: [{ name: filterName, extensions }] })
  return typeof path === 'string' && path !== '' ? path : null
}

export async function pickSavePath(name, extension) {
  const path = await invoke('dialog_save', {
    defaultName: `${name}.${extension}`,
    filters: [{ name: String(extension).toUpperCase(), extensions: [extension] }],
  })
  return typeof path === 'string' && path !== '' ? path : null
}

export async function confirm(message) {
  return (await invoke('dialog_ask', { message })) === true
}
