// Step plans: the default steps and plans, the channels a plan uses and the text summaries of
// its steps.
import { makeKey } from './records.js'
import { REPLY_DATA, defaultFault, defaultMotor, defaultTemplate } from './defaults.js'
import { idText } from './format.js'

export function defaultStep(kind) {
  switch (kind) {
    case 'probe':
      return {
        kind,
        probe: {
          key: makeKey(0),
          fd: false,
          data: '',
          remote: null,
          attempt: 1,
          bit: 42,
          pattern: '100000011111111',
          errors: 1,
          delivered: true,
          timing: {
            nominal: 500,
            data: 2000,
            delay_us: 0,
            stuffing: 0,
            detail: { ...defaultFault(), fault: 'ack' },
          },
        },
      }
    case 'init':
      return { kind, motor: null }
    case 'reply':
      return {
        kind,
        task: {
          ...defaultTemplate(),
          key: makeKey(385),
          trigger: makeKey(384),
          node: true,
          name: '状态应答',
          count: 1,
          data: REPLY_DATA,
          delay: 12,
        },
        signal: '',
        value: 1500,
      }
    case 'send':
      return { kind, task: { ...defaultTemplate(), count: 1 }, signal: '', value: 1500 }
    case 'sync':
      return {
        kind,
        targets: [1, 2].map((ch) => ({ key: makeKey(385, ch), fd: false, signal: '' })),
        timeout: 50,
        skew: 5,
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
          ...defaultTemplate(),
          name: '传感器应答',
          key: makeKey(512),
          trigger: makeKey(384),
          node: true,
          count: 1,
          delay: 12,
          data: '12 00 00 02',
        },
        signal: 'Speed',
        value: 3000,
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
      ...defaultTemplate(),
      name: `反馈 ${ch}`,
      key: makeKey(544, ch),
      trigger: makeKey(384, ch),
      node: true,
      fd: ch === 2,
      count: 1,
      delay: ch === 1 ? 10 : 13,
      data: zeros(ch === 1 ? 8 : 12),
    },
    signal: ch === 1 ? 'Torque' : 'Position',
    value: ch === 1 ? 12.5 : 100.25,
  })
  const send = (ch) => ({
    kind: 'send',
    task: { ...defaultTemplate(), name: `请求 ${ch}`, key: makeKey(384, ch), count: 1, data: '01' },
    signal: '',
    value: 0,
  })
  return {
    name: '双通道首帧同步',
    steps: [
      defaultStep('init'),
      reply(1),
      reply(2),
      send(1),
      send(2),
      {
        kind: 'sync',
        targets: [
          { key: makeKey(544, 1), fd: false, signal: 'Torque' },
          { key: makeKey(544, 2), fd: true, signal: 'Position' },
        ],
        timeout: 50,
        skew: 3,
      },
      defaultStep('stop'),
    ],
  }
}

export function planChannelsText(plans) {
  const channels = new Set()
  const addKey = (k) => {
    if (k && Number.isFinite(Number(k.channel))) channels.add(Number(k.channel))
  }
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
  init: '初始化',
  probe: '故障注入与逐位断言',
  reply: '虚拟应答',
  send: '发送',
  wait: '等待响应',
  sync: '同步等待',
  check: '判断',
  hold: '稳态判断',
  delay: '延时',
  gap: '模拟接收缺口',
  mark: '记录标记',
  stop: '停止任务',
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
