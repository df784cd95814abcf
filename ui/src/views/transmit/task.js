// The transmit editor's rules: loading a task into the form state, the new-task draft, the
// payload bytes, the validation that turns the form into the task that is saved or sent, and the
// texts of the target channel, the confirmation and the job table. Checks throw their text.
import { defaultTemplate } from '../../helpers/defaults.js'
import { clone, makeKey, sameKey } from '../../helpers/records.js'
import { idText } from '../../helpers/format.js'
import { messageTiming } from '../../helpers/signals.js'

export const FORMATS = ['标准 CAN', '扩展 CAN', '标准 FD', '扩展 FD']
export const MODES = ['单次', '周期', '收到指定 ID 后', '指定 ID 接收超时']
const FD_LENGTHS = [12, 16, 20, 24, 32, 48, 64]
const HEX_ID = /^(?:0x)?([0-9a-f]{1,8})$/i

export const hexDigits = (key) => idText(key).slice(2)
export const formatOf = (extended, fd) => (extended ? 1 : 0) + (fd ? 2 : 0)

// The payload text cut into upper-case pairs; a trailing single digit stays a short pair.
export function payloadBytes(text) {
  const flat = String(text ?? '')
    .replace(/\s+/g, '')
    .toUpperCase()
  const out = []
  for (let i = 0; i < flat.length; i += 2) out.push(flat.slice(i, i + 2))
  return out
}

// The database message a task was built from: same name, key and byte count.
export function sourceMessage(db, task) {
  const n = payloadBytes(task.data).length
  return (db?.messages || []).findIndex(
    (m) => m.name === task.name && sameKey(m.key, task.key) && m.len === n,
  )
}

// The form state of a task: what the editor shows besides the task itself.
export function loadForm(task, db) {
  const trigger = task.trigger ?? null
  const rule = task.rule ?? null
  const timeout = Number(rule?.timeout) || 0
  return {
    idText: hexDigits(task.key),
    triggerText: trigger ? hexDigits(trigger) : '181',
    triggerExtended: !!trigger?.extended,
    listen: trigger ? trigger.channel : task.key.channel,
    mode: timeout !== 0 ? 3 : trigger ? 2 : task.count > 1 ? 1 : 0,
    ruleSignal: rule?.signal || '',
    ruleMin: rule ? rule.min : 0,
    ruleMax: rule ? rule.max : 1,
    timeout: timeout !== 0 ? timeout : 100,
    format: formatOf(task.key.extended, task.fd),
    source: sourceMessage(db, task),
    signal: 0,
    value: 0,
    signalError: '',
    previous: task.data ?? '',
  }
}

// The "新建任务" draft.
export function newTask(templates) {
  return {
    ...defaultTemplate(),
    name: `Task_${templates.length + 1}`,
    key: makeKey(0, 1),
    data: '00 00 00 00 00 00 00 00',
    count: 1,
    group: '',
  }
}

// The working task with a database message chosen as its source (the form follows).
export function chooseMessage(tx, form, db, message) {
  const timing = messageTiming(db, message)
  const data = Array(message.len).fill('00').join(' ')
  const task = {
    ...tx,
    key: clone(message.key),
    name: message.name,
    fd: timing.fd,
    period: timing.period ?? 10,
    data,
  }
  delete task.remote
  Object.assign(form, {
    format: formatOf(message.key.extended, timing.fd),
    previous: data,
    idText: hexDigits(message.key),
    signal: 0,
    value: 0,
    signalError: '',
  })
  return task
}

function hexId(text, fail) {
  const m = HEX_ID.exec(String(text ?? '').trim())
  if (!m) throw fail
  return parseInt(m[1], 16)
}

const fitsFormat = (key) => key.id <= (key.extended ? 0x1fffffff : 0x7ff)
const channelOk = (n) => Number.isInteger(n) && n >= 1 && n <= 256
const whole = (n, min) => Number.isInteger(n) && n >= min

// The task that the form describes, checked rule by rule; the first failed rule throws its text.
// ctx: {mode, busChannel, db, signalError}.
export function validate(tx, form, ctx) {
  const t = clone(tx)
  const node = !!t.node
  const mode = form.mode
  const id = hexId(form.idText, '请输入有效的十六进制 ID')
  const own = node || ctx.mode === 'virtual' || ctx.mode === 'offline'
  const channel = own ? t.key.channel : (ctx.busChannel ?? t.key.channel)
  t.key = { channel, id, extended: (form.format & 1) === 1 }

  const listen = Number(form.listen)
  if (!channelOk(Number(channel)) || (node && mode >= 2 && !channelOk(listen))) throw '通道应为 1–256'

  t.fd = form.format >= 2
  if (t.remote !== undefined && t.remote !== null) {
    const dlc = Number(t.remote)
    if (t.fd || !Number.isInteger(dlc) || dlc < 0 || dlc > 8 || payloadBytes(t.data).length > 0) {
      throw '远程请求仅支持无数据的经典 CAN，DLC 为 0–8'
    }
    t.remote = dlc
  } else {
    delete t.remote
  }
  if (!fitsFormat(t.key)) throw 'ID 超出帧格式范围'

  // Fractions are refused here too: the back-end would answer with a reader's English text.
  if (String(t.name ?? '').trim() === '' || !whole(t.count, 1) || !whole(t.period, 1) || !whole(t.delay, 0)) {
    throw '任务参数无效'
  }

  const bytes = payloadBytes(t.data)
  const n = bytes.length
  const lengthOk = n <= 8 || (t.fd && FD_LENGTHS.includes(n))
  if (!bytes.every((b) => /^[0-9A-F]{2}$/.test(b)) || !lengthOk) throw '请核对 HEX 和帧长度'

  if (ctx.signalError) throw ctx.signalError

  const message = form.source >= 0 ? ctx.db?.messages?.[form.source] : null
  if (message && (!sameKey(message.key, t.key) || message.len !== n))
    throw '目标通道、ID 或数据长度与 DBC 不一致'

  t.data = bytes.join(' ')
  if (mode >= 2) {
    const tid = hexId(form.triggerText, '请输入有效的十六进制 ID')
    t.trigger = { channel: node ? listen : t.key.channel, id: tid, extended: !!form.triggerExtended }
  } else {
    t.trigger = null
  }
  if (!node) delete t.compute

  if (t.compute) {
    const c = t.compute
    c.variable = String(c.variable ?? '').trim()
    c.expression = String(c.expression ?? '').trim()
    const initial = Number(c.initial)
    if (
      c.expression === '' ||
      !Number.isFinite(initial) ||
      (c.variable !== '' && !/^[A-Za-z][A-Za-z0-9_]{0,31}$/.test(c.variable))
    ) {
      throw '请核对表达式、变量名和初值'
    }
    c.initial = initial
    if (c.signal) {
      c.byte = 0
    } else {
      const byte = Number(c.byte)
      if (!Number.isInteger(byte) || byte < 0 || byte > n - 1) throw '请核对输出字节位置'
      c.byte = byte
      c.signal = ''
    }
  }

  delete t.rule
  if (mode === 3 && !node) throw '超时响应只允许用于虚拟节点'
  if (node && t.trigger && (mode === 3 || form.ruleSignal)) {
    const signal = form.ruleSignal || ''
    const min = Number(form.ruleMin)
    const max = Number(form.ruleMax)
    if (signal) {
      const trig = (ctx.db?.messages || []).find((m) => sameKey(m.key, t.trigger))
      const known = !!trig && (trig.fields || []).some((f) => f.name === signal)
      if (!known || !Number.isFinite(min) || !Number.isFinite(max) || min > max) throw '请核对触发信号和范围'
    }
    let timeout = 0
    if (mode === 3) {
      timeout = Number(form.timeout)
      if (!Number.isInteger(timeout) || timeout < 1 || timeout > 600000) throw '超时请填写 1–600000 ms 的整数'
      t.delay = 0
    }
    t.rule = { signal, min: signal ? min : 0, max: signal ? max : 0, timeout }
  }
  if (mode === 0) t.count = 1

  if (t.trigger) {
    const own = sameKey(t.trigger, t.key)
    const classicData = !t.fd && (t.remote === undefined || t.remote === null)
    if ((own && !(node && classicData && !t.rule)) || !fitsFormat(t.trigger)) throw '触发 ID 无效或冲突'
  }
  return t
}

// The target channel text of the form's select ('' when there is none to send to).
export function targetText(mode, tx, state, bus) {
  if (mode === 'virtual') return `vCAN ${tx.key.channel}`
  const pcan = state?.pcan
  if (mode === 'hardware' && pcan && pcan.silent === false) {
    return `PCAN 0x${Number(pcan.port).toString(16)} → CAN ${bus?.channel ?? tx.key.channel}`
  }
  return ''
}

// The lines of the hardware confirmation of a validated task.
export function confirmLines(task, target, rate) {
  const timing = task.trigger
    ? `接收 ${idText(task.trigger)} 后`
    : task.count > 1
      ? `每 ${task.period} ms`
      : '单次'
  return [
    `${target} · ${rate} kbit/s`,
    `${task.key.extended ? '扩展' : '标准'} · ${task.fd ? 'FD + BRS' : 'CAN'}`,
    `${idText(task.key)} · ${task.data || '空载'}`,
    `${timing} · 延迟 ${task.delay} ms · 共 ${task.count} 次`,
  ]
}

const ms3 = (us) => (Number(us) / 1000).toFixed(3)

// The cells of one job row of the status reply.
export function jobRow(job) {
  const task = job.task || {}
  const single = !(task.count > 1) || !!task.trigger
  let interval = '—'
  if (job.interval_us !== undefined && job.interval_us !== null) interval = ms3(job.interval_us)
  else if (job.interval !== undefined && job.interval !== null) interval = String(job.interval)
  const range = job.min_us != null && job.max_us != null ? ` 范围 ${ms3(job.min_us)}–${ms3(job.max_us)}` : ''
  let state = '已停止'
  if (job.active) state = '运行中'
  else if (job.last_error) state = '异常停止'
  else if (job.sent === task.count) state = '已下发'
  return {
    name: task.name ?? '',
    error: job.last_error ? ` 最近错误 · ${job.last_error}` : '',
    channel: `CAN ${task.key?.channel ?? ''}`,
    key: task.key ? idText(task.key) : '',
    rtr: task.remote !== undefined && task.remote !== null,
    trigger: task.trigger ? idText(task.trigger) : task.count > 1 ? '周期' : '单次',
    timing: `${single ? '—' : task.period} / ${interval}`,
    range,
    counts: `${job.sent ?? 0} / ${task.count ?? ''}`,
    state,
  }
}

// The cells of one template row.
export function templateRow(task) {
  return {
    name: task.name,
    channel: `CAN ${task.key.channel}`,
    key: idText(task.key),
    trigger: task.trigger
      ? `CAN ${task.trigger.channel} · ${idText(task.trigger)}`
      : task.count > 1
        ? '周期'
        : '单次',
    timing: `${task.period} / —`,
    counts: `0 / ${task.count}`,
    kind: task.node ? '节点模板' : '模板',
  }
}

// Per byte of the payload: whether it differs from the previous payload; and the bit lines of the
// valid bytes that changed, with the count of bytes removed.
export function payloadDiff(data, previous) {
  const now = payloadBytes(data)
  const before = payloadBytes(previous)
  const cells = now.map((b, i) => ({ text: b, changed: b !== before[i] }))
  const lines = []
  now.forEach((b, i) => {
    if (!/^[0-9A-F]{2}$/.test(b) || b === before[i]) return
    const v = parseInt(b, 16)
    const old = /^[0-9A-F]{2}$/.test(before[i] ?? '') ? parseInt(before[i], 16) : null
    const bits = []
    for (let bit = 7; bit >= 0; bit--) {
      const level = (v >> bit) & 1
      bits.push({ level, index: i * 8 + bit, changed: old === null || ((old >> bit) & 1) !== level })
    }
    lines.push({ index: i, bits })
  })
  return { cells, lines, removed: Math.max(0, before.length - now.length) }
}
