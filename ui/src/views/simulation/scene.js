// The simulation view's scene records: the `timing` argument of `simulate`, the example scenes,
// the motor scenarios, the node-template draft, and the texts of the rule table and the cards.
import { defaultMotor, defaultTemplate, defaultTiming } from '../../helpers/defaults.js'
import { makeKey } from '../../helpers/records.js'
import { idText } from '../../helpers/format.js'

// Rows of the rule table: the four motor rules come first, node templates from this row on.
export const NODE_ROW = 4
export const VCU_TASK = 'VCU · 目标转速'
export const MCU_TASK = 'MCU · 状态上报'

// What `simulate` is sent for the wire settings: null with the model off; the bit-level detail
// (every field but the frame timing ones) only in bit-level mode, else the estimated stuffing.
export function simulateTiming(timing) {
  if (!timing?.enabled) return null
  const { nominal, data, delay_us, stuffing, bitwise, ...detail } = timing
  return bitwise
    ? { nominal, data, delay_us, stuffing: 0, detail }
    : { nominal, data, delay_us, stuffing, detail: null }
}

const bytes = (n, b) => Array(n).fill(b).join(' ')

function nodeTask(group, name, id, over = {}) {
  return { ...defaultTemplate(), group, name, key: makeKey(id, 1), node: true, ...over }
}
function formula(variable, expression) {
  return { variable, initial: 0, expression, signal: '', byte: 0 }
}

function arbitrationNodes() {
  const each = { period: 1, count: 1000 }
  return [
    nodeTask('仲裁演示', '记录节点', 0x500, { ...each, data: bytes(8, '01') }),
    nodeTask('仲裁演示', '制动请求', 0x080, { ...each, data: bytes(8, '01') }),
    nodeTask('仲裁演示', '位置反馈', 0x220, { ...each, fd: true, data: bytes(32, '01') }),
  ]
}

function pedalNode() {
  return nodeTask('共享状态', '踏板采样', 0x300, {
    count: 8,
    period: 25,
    data: '00',
    compute: formula('pedal', 'min(100, pedal + 10)'),
  })
}
function torqueNode(id, channel) {
  return nodeTask('共享状态', '扭矩反馈', id, {
    key: makeKey(id, channel),
    count: 8,
    period: 25,
    data: '00',
    trigger: makeKey(0x300, 1),
    delay: 4,
    compute: formula('torque', 'round((pedal + input) * 1.25)'),
  })
}
const wire = (over) => ({ ...defaultTiming(), enabled: true, ...over })

// In button order; `timing` undefined leaves the wire settings, `paused` undefined the flag.
export const EXAMPLES = Object.freeze([
  {
    hook: 'arbitrationExample',
    label: '载入仲裁示例 ',
    timing: () => wire({}),
    paused: true,
    nodes: arbitrationNodes,
    row: 4,
  },
  {
    hook: 'bitExample',
    label: '载入错误重发示例 ',
    timing: () => wire({ bitwise: true, fault: 'ack' }),
    paused: true,
    nodes: arbitrationNodes,
    row: 4,
  },
  {
    hook: 'recoverExample',
    label: '载入 Bus-Off 恢复示例 ',
    timing: () => wire({ bitwise: true, fault: 'bit', count: 32, retries: 35, overlap: 3, overload: 1 }),
    paused: true,
    nodes: () => [nodeTask('恢复验证', '故障节点', 0x140, { count: 1, period: 50, data: '00 00' })],
    row: 4,
  },
  {
    hook: 'remoteExample',
    label: '载入远程请求示例 ',
    timing: () => wire({ bitwise: true }),
    paused: true,
    nodes: () => [
      nodeTask('远程请求', '请求节点', 0x310, { count: 1, period: 20, remote: 8, data: '' }),
      nodeTask('远程请求', '应答节点', 0x310, {
        count: 1,
        period: 20,
        trigger: makeKey(0x310, 1),
        data: '01 02 03 04 05 06 07 08',
      }),
    ],
    row: 4,
  },
  {
    hook: 'multiExample',
    label: '载入跨通道示例 ',
    paused: true,
    nodes: () => [
      pedalNode(),
      torqueNode(0x300, 2),
      nodeTask('共享状态', '负载监视', 0x302, {
        key: makeKey(0x302, 3),
        count: 8,
        period: 25,
        data: '00',
        trigger: makeKey(0x300, 2),
        compute: formula('load', 'round((torque + input) / 4)'),
      }),
    ],
    row: 4,
  },
  {
    hook: 'heartbeat',
    label: '载入心跳示例 ',
    nodes: () => {
      const each = { count: 5, period: 20 }
      return [
        nodeTask('心跳监测', '心跳源', 0x200, { ...each, data: '01' }),
        nodeTask('心跳监测', '心跳应答', 0x201, {
          ...each,
          trigger: makeKey(0x200, 1),
          delay: 6,
          data: '02',
        }),
        nodeTask('心跳监测', '超时告警', 0x202, {
          ...each,
          trigger: makeKey(0x200, 1),
          rule: { signal: '', min: 0, max: 0, timeout: 50 },
          data: 'FF',
        }),
      ]
    },
    row: 6,
  },
  {
    hook: 'computedExample',
    label: '载入共享状态示例 ',
    nodes: () => [pedalNode(), torqueNode(0x301, 1)],
    row: 4,
  },
])

export const SCENARIOS = Object.freeze([
  { label: '转速跟随', config: () => defaultMotor() },
  { label: '阶跃响应', config: () => ({ ...defaultMotor(), target: 3000 }) },
  { label: '通信超时', config: () => ({ ...defaultMotor(), interrupt: true }) },
])

// The "添加节点" draft.
export function nodeDraft(templates) {
  return {
    ...defaultTemplate(),
    name: `ECU_${templates.length + 1}`,
    key: makeKey(0x201, 1),
    node: true,
    trigger: makeKey(0x180, 1),
    delay: 6,
    data: '00 0F 00 00 00 00 00 00',
  }
}

const hasRemote = (t) => t.remote !== undefined && t.remote !== null

// The condition and action cells of a node template's rule row.
export function nodeRule(t) {
  let condition
  if (t.trigger) {
    const timeout = Number(t.rule?.timeout) || 0
    const what = timeout ? `${idText(t.trigger)} 超过 ${timeout} ms` : `收到 ${idText(t.trigger)}`
    condition = `vCAN ${t.trigger.channel} · ${what}`
    if (t.rule?.signal) condition += ` · ${t.rule.signal}`
  } else {
    condition = `每 ${t.period} ms`
  }
  return { condition, action: `+${t.delay} ms → vCAN ${t.key.channel} · ${idText(t.key)}` }
}

export const cardKeyText = (t) => `${idText(t.key)}${hasRemote(t) ? ` · RTR ${t.remote}` : ''}`

// The channels of the scene with the frames sent on each and the first frame's offset.
export function channelLine(templates, useMotor, bus) {
  const set = new Set(useMotor ? [1] : [])
  for (const t of templates) {
    set.add(t.key.channel)
    if (t.trigger) set.add(t.trigger.channel)
  }
  const jobs = (bus?.jobs || []).filter((j) => j.scenario)
  return [...set]
    .sort((a, b) => a - b)
    .map((channel) => {
      const on = jobs.filter((j) => j.task?.key?.channel === channel)
      let sent = on.reduce((n, j) => n + (Number(j.sent) || 0), 0)
      if (useMotor && channel === 1) sent += Number(bus?.motor?.reports) || 0
      const firsts = on.map((j) => j.first).filter((f) => f !== null && f !== undefined)
      const first = firsts.length ? Math.min(...firsts) - (Number(bus?.scene_start) || 0) : null
      return { channel, sent, first }
    })
}
