// Step plans: the step kinds, the default steps and plans, the channels a plan uses and the text
// summaries of its steps.
import { makeKey } from './records.js'
import { REPLY_DATA, defaultFault, defaultMotor, defaultTemplate } from './defaults.js'
import { idText } from './format.js'

const keyText = (key) => `CAN ${key.channel} · ${idText(key)}`

const taskText = (step) =>
  keyText(step.task.key) + ' · ' + (step.signal ? `${step.signal} = ${step.value}` : step.task.data)
const taskChannels = (step) => [step.task?.key?.channel, step.task?.trigger?.channel]
const keyChannel = (step) => [step.key?.channel]
const none = () => []
const keep = (step, judged) => judged

// Every step kind in the order the editor offers them, each with all it needs:
// - label: its name in the editor;
// - make(): its default fields (defaultStep adds the kind);
// - summary(step): its one-line text in the plan list;
// - form: the parts of StepForm it shows (`fields`), with its own texts for some of them;
// - channels(step): the virtual channels it names (the back-end's channel rule, checked against
//   the same cases in tests/fixtures/sequence/plan_channels.json);
// - signals(step, judged): each [holder, key] whose holder.signal names a signal of the message
//   with that key, `judged` being the key of the frame a check step judges;
// - judged(step, judged): that key after the step;
// - awaits: whether a run's report opens on it when no step failed (it waits for evidence).
export const STEP_KINDS = Object.freeze({
  init: {
    label: '初始化',
    make: () => ({ motor: null }),
    summary: (step) => (step.motor ? '虚拟电机 · 0 rpm' : '复位虚拟通道'),
    form: { fields: ['motor'] },
    // The virtual motor answers on channel 1.
    channels: (step) => (step.motor ? [1] : []),
    signals: none,
    judged: keep,
    awaits: false,
  },
  probe: {
    label: '故障注入与逐位断言',
    make: () => ({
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
    }),
    summary: (step) => {
      const p = step.probe
      return `${keyText(p.key)} · 第 ${p.attempt} 次 · 位 ${p.bit} · ${p.pattern}`
    },
    form: { fields: ['probe'] },
    channels: (step) => [step.probe?.key?.channel],
    signals: none,
    judged: keep,
    awaits: true,
  },
  reply: {
    label: '虚拟应答',
    make: () => ({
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
    }),
    summary: (step) => `${taskText(step)} · +${step.task.delay} ms`,
    form: { fields: ['task', 'trigger'] },
    channels: taskChannels,
    signals: (step) => [[step, step.task?.key]],
    judged: keep,
    awaits: false,
  },
  send: {
    label: '发送',
    make: () => ({ task: { ...defaultTemplate(), count: 1 }, signal: '', value: 1500 }),
    summary: (step) => taskText(step) + (step.task.count > 1 ? ` · 每 ${step.task.period} ms` : ''),
    form: { fields: ['task'] },
    channels: taskChannels,
    signals: (step) => [[step, step.task?.key]],
    judged: (step) => step.task?.key ?? null,
    awaits: false,
  },
  wait: {
    label: '等待响应',
    make: () => ({ key: makeKey(385), fd: false, timeout: 50, signal: '' }),
    summary: (step) =>
      `Rx ${keyText(step.key)}${step.signal ? ` · ${step.signal}` : ''} · ≤ ${step.timeout} ms`,
    form: { fields: ['key', 'response', 'timeout'] },
    channels: keyChannel,
    signals: (step) => [[step, step.key]],
    judged: (step) => step.key ?? null,
    awaits: true,
  },
  sync: {
    label: '同步等待',
    make: () => ({
      targets: [1, 2].map((ch) => ({ key: makeKey(385, ch), fd: false, signal: '' })),
      timeout: 50,
      skew: 5,
    }),
    summary: (step) =>
      `${step.targets.map((t) => keyText(t.key)).join(' / ')} · 限时 ${step.timeout} ms · 偏差 ≤ ${step.skew} ms`,
    form: { fields: ['targets', 'timeout'] },
    channels: (step) => (step.targets || []).map((t) => t.key?.channel),
    signals: (step) => (step.targets || []).map((t) => [t, t.key]),
    // Its responses come from several messages: no one frame for a check to judge.
    judged: () => null,
    awaits: true,
  },
  check: {
    label: '判断',
    make: () => ({ signal: '', min: 1450, max: 1550, data: REPLY_DATA }),
    summary: (step) => (step.signal ? `${step.signal} ∈ [${step.min}, ${step.max}]` : `HEX = ${step.data}`),
    form: { fields: ['band', 'data'], signalHint: '留空判断 HEX', note: '判断上一次发送或匹配的帧。' },
    channels: none,
    signals: (step, judged) => [[step, judged]],
    judged: keep,
    awaits: false,
  },
  hold: {
    label: '稳态判断',
    make: () => ({ key: makeKey(385), signal: 'MotorSpeed', min: 1450, max: 1550, timeout: 300, ms: 50 }),
    summary: (step) => `${step.signal} ∈ [${step.min}, ${step.max}] · 保持 ${step.ms} ms`,
    form: {
      fields: ['key', 'band', 'timeout', 'ms'],
      signalHint: '信号名称',
      note: '在限时内，连续匹配的样本须覆盖保持时长。',
      ms: '保持',
    },
    channels: keyChannel,
    signals: (step) => [[step, step.key]],
    judged: (step) => step.key ?? null,
    awaits: false,
  },
  delay: {
    label: '延时',
    make: () => ({ ms: 10 }),
    summary: (step) => `${step.ms} ms`,
    form: { fields: ['ms'], ms: '延时' },
    channels: none,
    signals: none,
    judged: keep,
    awaits: false,
  },
  gap: {
    label: '模拟接收缺口',
    make: () => ({ after: 5, ms: 30 }),
    summary: (step) => `+${step.after} ms 起丢失 ${step.ms} ms 接收数据`,
    form: { fields: ['after', 'ms'], ms: '缺口' },
    channels: none,
    signals: none,
    judged: keep,
    awaits: false,
  },
  mark: {
    label: '记录标记',
    make: () => ({ text: '响应已确认' }),
    summary: (step) => step.text,
    form: { fields: ['text'] },
    channels: none,
    signals: none,
    judged: keep,
    awaits: false,
  },
  stop: {
    label: '停止任务',
    make: () => ({ name: '' }),
    summary: (step) => step.name || '本用例全部发送',
    form: { fields: ['name'] },
    channels: none,
    signals: none,
    judged: keep,
    awaits: false,
  },
})

// The kind's entry, or undefined for a kind the page does not know.
export const stepKind = (kind) => (Object.hasOwn(STEP_KINDS, kind) ? STEP_KINDS[kind] : undefined)

export function defaultStep(kind) {
  const entry = stepKind(kind)
  if (!entry) throw `未知步骤 · ${kind}`
  return { kind, ...entry.make() }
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
  for (const plan of [].concat(plans || [])) {
    for (const step of plan?.steps || []) {
      for (const c of stepKind(step?.kind)?.channels(step) ?? []) {
        if (Number.isFinite(Number(c))) channels.add(Number(c))
      }
    }
  }
  if (channels.size === 0) channels.add(1)
  return 'vCAN ' + [...channels].sort((a, b) => a - b).join(' + ')
}

export const stepLabels = Object.freeze(
  Object.fromEntries(Object.entries(STEP_KINDS).map(([k, e]) => [k, e.label])),
)

export function stepSummary(step) {
  return stepKind(step.kind)?.summary(step) ?? ''
}
