import { afterEach, describe, expect, it } from 'vitest'
import Transmit from '../src/views/transmit/Transmit.vue'
import { loadForm, payloadDiff, validate } from '../src/views/transmit/task.js'
import { defaultTemplate } from '../src/helpers/defaults.js'
import { installFake } from './fake.js'
import { mountView, settle, typeInto } from './mount.js'

const key = (id, channel = 1, extended = false) => ({ id, channel, extended })
const statusOf = (mode, extra = {}) => ({
  state: {
    generation: 7,
    submitted: 0,
    received: 0,
    bus: { mode, channel: 1, fd: false, jobs: [] },
    ...extra,
  },
  meta: { count: 0, duration: 0, events: [], channels: [], source: '' },
})
const db = {
  messages: [
    {
      key: key(0x180),
      name: 'Motor_Command',
      len: 8,
      fields: [{ name: 'TargetSpeed', start: 0, bits: 16, little: true, factor: 1, offset: 0 }],
    },
  ],
}

// The validated task of a template after changes to it and to its form.
function check(task = {}, formOver = {}, ctx = {}) {
  const t = { ...defaultTemplate(), ...task }
  const form = { ...loadForm(t, db), ...formOver }
  return validate(t, form, { mode: 'virtual', db, signalError: '', ...ctx })
}

describe('transmit validation', () => {
  // Each case breaks one rule while an earlier rule would also pass: the first failed rule's text.
  const cases = [
    ['hex id', {}, { idText: '0xG1' }, '请输入有效的十六进制 ID'],
    ['id of nine digits', {}, { idText: '123456789' }, '请输入有效的十六进制 ID'],
    ['channel 0 before a bad id range', { key: key(0x800, 0) }, { idText: '800' }, '通道应为 1–256'],
    ['listen channel of a node', { node: true }, { mode: 2, listen: 300 }, '通道应为 1–256'],
    [
      'remote frame in FD',
      { remote: 8, data: '' },
      { format: 2 },
      '远程请求仅支持无数据的经典 CAN，DLC 为 0–8',
    ],
    ['remote frame with data', { remote: 8 }, {}, '远程请求仅支持无数据的经典 CAN，DLC 为 0–8'],
    ['standard id above 0x7FF', {}, { idText: '800' }, 'ID 超出帧格式范围'],
    ['blank name before bad hex', { name: ' ', data: 'ZZ' }, {}, '任务参数无效'],
    ['zero period', { period: 0 }, {}, '任务参数无效'],
    ['negative delay', { delay: -1 }, {}, '任务参数无效'],
    ['fractional period', { period: 2.5 }, {}, '任务参数无效'],
    ['fractional count', { count: 1.5 }, {}, '任务参数无效'],
    ['odd digits', { data: '01 2' }, {}, '请核对 HEX 和帧长度'],
    ['nine bytes in FD', { data: '00 '.repeat(9) }, { format: 2 }, '请核对 HEX 和帧长度'],
    ['twelve bytes classic', { data: '00 '.repeat(12) }, {}, '请核对 HEX 和帧长度'],
    ['pending signal error', {}, {}, '请先写入物理值', { signalError: '请先写入物理值' }],
    ['message length differs', { data: '00 00' }, { source: 0 }, '目标通道、ID 或数据长度与 DBC 不一致'],
    [
      'bad variable',
      { node: true, compute: { variable: '1x', initial: 0, expression: 'count', signal: '', byte: 0 } },
      {},
      '请核对表达式、变量名和初值',
    ],
    [
      'byte past the payload',
      {
        node: true,
        data: '00',
        compute: { variable: '', initial: 0, expression: 'count', signal: '', byte: 1 },
      },
      {},
      '请核对输出字节位置',
    ],
    ['time-out on a plain task', {}, { mode: 3 }, '超时响应只允许用于虚拟节点'],
    ['unknown trigger signal', { node: true }, { mode: 2, ruleSignal: 'Nope' }, '请核对触发信号和范围'],
    ['time-out of zero', { node: true }, { mode: 3, timeout: 0 }, '超时请填写 1–600000 ms 的整数'],
    ['own key on a plain task', {}, { mode: 2, triggerText: '180' }, '触发 ID 无效或冲突'],
    ['own key with a rule', { node: true }, { mode: 3, triggerText: '180' }, '触发 ID 无效或冲突'],
  ]
  it.each(cases.map((c) => ({ name: c[0], task: c[1], form: c[2], text: c[3], ctx: c[4] })))(
    '$name',
    ({ task, form, text, ctx }) => {
      expect(() => check(task, form, ctx)).toThrow(text)
    },
  )

  it('a single send keeps count 1, a time-out node delay 0, an empty payload is valid', () => {
    expect(check({ count: 9 }, { mode: 0 }).count).toBe(1)
    const timed = check({ node: true, delay: 6, count: 5 }, { mode: 3, timeout: 50, listen: 1 })
    expect([timed.delay, timed.rule, timed.trigger]).toEqual([
      0,
      { signal: '', min: 0, max: 0, timeout: 50 },
      key(0x181),
    ])
    expect(check({ data: '' }).data).toBe('')
    expect(check({ data: '0102ab' }).data).toBe('01 02 AB')
  })

  it('a node may answer its own key with a classic data frame', () => {
    expect(check({ node: true }, { mode: 2, triggerText: '180' }).trigger).toEqual(key(0x180))
  })

  it('outside virtual mode the key goes to the connected channel', () => {
    expect(check({ key: key(0x180, 3) }, {}, { mode: 'hardware', busChannel: 2 }).key.channel).toBe(2)
    expect(check({ key: key(0x180, 3) }, {}, { mode: 'virtual', busChannel: 2 }).key.channel).toBe(3)
  })

  it('marks exactly the changed bytes and bits', () => {
    const d = payloadDiff('05 DD 00', '05 DC 00 00')
    expect(d.cells.map((c) => c.changed)).toEqual([false, true, false])
    expect(d.lines.map((l) => [l.index, l.bits.filter((b) => b.changed).map((b) => b.index)])).toEqual([
      [1, [8]],
    ])
    expect(d.removed).toBe(1)
  })
})

let view
afterEach(() => view?.unmount())

const buttonByText = (el, text) =>
  [...el.querySelectorAll('button')].find((b) => b.textContent.trim() === text)
const inputOf = (el, label) =>
  [...el.querySelectorAll('.props label')]
    .find((l) => l.textContent.trim().startsWith(label))
    .querySelector('input')

describe('transmit view', () => {
  it('saving a template replaces the one of the same name at the end of the list', async () => {
    installFake({})
    view = mountView(Transmit, (s) => {
      s.templates = [
        { ...defaultTemplate(), name: 'A' },
        { ...defaultTemplate(), name: 'B' },
      ]
      s.tx = { ...defaultTemplate(), name: 'A', period: 20, count: 3 }
    })
    await settle()
    buttonByText(view.el, '保存模板').click()
    await settle()
    expect(view.store.templates.map((t) => [t.name, t.period])).toEqual([
      ['B', 10],
      ['A', 20],
    ])
    expect(view.store.toast).toBe('模板已加入工程，保存工程后保留')
  })

  it('a failed rule sends nothing and changes neither the task nor the templates', async () => {
    const fake = installFake({ status: statusOf('virtual') })
    view = mountView(Transmit, (s) => {
      s.state = statusOf('virtual').state
      s.tx = { ...defaultTemplate(), data: '0' }
    })
    await settle()
    view.store.targetPort = 'vCAN 1'
    await settle()
    buttonByText(view.el, '启动任务').click()
    await settle()
    expect(view.store.warning).toBe('请核对 HEX 和帧长度')
    expect(view.store.tx.data).toBe('0')
    expect(view.store.templates).toEqual([])
    expect(fake.of('send')).toEqual([])
  })

  it('a virtual send carries the task, the mode, the key channel and the generation', async () => {
    const fake = installFake({ status: statusOf('virtual'), send: null })
    view = mountView(Transmit, (s) => {
      s.state = statusOf('virtual').state
    })
    await settle()
    expect(view.store.targetPort).toBe('')
    buttonByText(view.el, '启动任务').click()
    await settle()
    expect(view.store.warning).toBe('请先选择目标通道')
    view.store.warning = ''
    view.store.targetPort = 'vCAN 1'
    await settle()
    buttonByText(view.el, '启动任务').click()
    await settle()
    const arg = fake.of('send')[0].args.arg
    expect([arg.mode, arg.channel, arg.generation, arg.task.count, arg.port]).toEqual([
      'virtual',
      1,
      7,
      100,
      undefined,
    ])
  })

  it('in hardware mode the first press only confirms, and a watched change drops the confirmation', async () => {
    const pcan = { silent: false, port: 81, rate: 500, echo: false }
    const hw = statusOf('hardware', { pcan })
    const fake = installFake({ status: hw, send: null })
    view = mountView(Transmit, (s) => {
      s.state = hw.state
    })
    await settle()
    view.store.targetPort = 'PCAN 0x51 → CAN 1'
    await settle()
    const press = async () => {
      buttonByText(view.el, '核对报文').click()
      await settle()
    }
    await press()
    expect(view.el.querySelector('.confirm').textContent).toContain('PCAN 0x51 → CAN 1 · 500 kbit/s')
    expect(fake.of('send')).toEqual([])
    typeInto(inputOf(view.el, 'ID (HEX)'), '181')
    await settle()
    expect(view.el.querySelector('.confirm')).toBeNull()
    await press()
    expect(fake.of('send')).toEqual([])
    view.el.querySelector('.confirmSend').click()
    await settle()
    expect(fake.of('send').map((c) => [c.args.arg.port, c.args.arg.task.key.id])).toEqual([[81, 0x181]])
  })

  it('an FD task on a classic physical channel is refused before the confirmation', async () => {
    const hw = statusOf('hardware', { pcan: { silent: false, port: 81, rate: 500 } })
    const fake = installFake({ status: hw })
    view = mountView(Transmit, (s) => {
      s.state = hw.state
      s.tx = { ...defaultTemplate(), fd: true }
    })
    await settle()
    view.store.targetPort = 'PCAN 0x51 → CAN 1'
    await settle()
    buttonByText(view.el, '核对报文').click()
    await settle()
    expect(view.store.warning).toBe('当前物理通道仅支持经典 CAN')
    expect(view.el.querySelector('.confirm')).toBeNull()
    expect(fake.of('send')).toEqual([])
  })

  it('a remote frame outside virtual mode fails before any other rule', async () => {
    const hw = statusOf('hardware', { pcan: { silent: false, port: 81, rate: 500 } })
    installFake({ status: hw })
    view = mountView(Transmit, (s) => {
      s.state = hw.state
      s.tx = { ...defaultTemplate(), remote: 8, data: 'zz', name: '' }
    })
    await settle()
    buttonByText(view.el, '核对报文').click()
    await settle()
    expect(view.store.warning).toBe('远程请求仅支持虚拟通道')
  })

  it('a typed physical value blocks saving until it is written', async () => {
    const fake = installFake({ message_preview: { data: 'DC 05 00 00 00 00 00 00' } })
    view = mountView(Transmit, (s) => {
      s.db = db
      s.tx = { ...defaultTemplate(), data: '00 00 00 00 00 00 00 00' }
    })
    await settle()
    typeInto(inputOf(view.el, '物理值'), '1500')
    await settle()
    buttonByText(view.el, '保存模板').click()
    await settle()
    expect(view.store.warning).toBe('请先写入物理值')
    buttonByText(view.el, '写入').click()
    await settle()
    expect(fake.of('message_preview').at(-1).args.arg).toEqual({
      key: key(0x180),
      name: 'TargetSpeed',
      data: '00 00 00 00 00 00 00 00',
      value: 1500,
    })
    expect(view.store.tx.data).toBe('DC 05 00 00 00 00 00 00')
    expect([...view.el.querySelectorAll('.byte.changed')].map((b) => b.textContent)).toEqual(['B0DC', 'B105'])
  })

  it('a running job row stops its own task', async () => {
    const job = { task: { ...defaultTemplate(), name: 'J' }, sent: 3, active: true, interval: 10 }
    const st = statusOf('virtual')
    st.state.bus.jobs = [job]
    const fake = installFake({ status: st, stop_job: null })
    view = mountView(Transmit, (s) => {
      s.state = st.state
    })
    await settle()
    expect(view.el.querySelector('tr.job').textContent).toContain('运行中')
    view.el.querySelector('.stopJob').click()
    await settle()
    expect(fake.of('stop_job')[0].args.arg).toEqual({ scope: 'name', name: 'J', generation: 7 })
  })
})
