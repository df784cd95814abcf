import { afterEach, describe, expect, it } from 'vitest'
import TestsView from '../src/views/tests/TestsView.vue'
import { motorSpan } from '../src/views/tests/chart.js'
import { deferred, installFake } from './fake.js'
import { mountView, settle } from './mount.js'

let view
afterEach(() => view?.unmount())

const frame = (id, us, dir) => ({ key: { channel: 1, id, extended: false }, us, dir, data: [5, 220] })

// The reply of `test`: the record number and the case sent, with an outcome.
function motorRecord(index, kase, over = {}) {
  return {
    index,
    imported: false,
    outcome: {
      case: kase,
      passed: true,
      summary: '响应 10 ms，进入稳态',
      steps: ['通过', '通过', '通过', '通过', '通过'],
      arrival: 10,
      end: 400,
      cancelled: false,
      ...over,
    },
    graph: [
      [0, 'Tx'],
      [10000, 'Rx'],
    ],
    request: frame(0x180, 0, 'Tx'),
    response: frame(0x181, 10000, 'Rx'),
    count: 42,
  }
}

// A fake back-end whose `test` numbers its records in order; `hold` lets a test keep one open.
function motorBackend(answer = (arg, n) => motorRecord(n, arg.case)) {
  let n = 0
  return installFake({ test: (arg) => answer(arg, n++), cancel_test: null })
}

function mountTests(prepare = () => {}) {
  view = mountView(TestsView, (s) => {
    s.state = { generation: 7, bus: null }
    prepare(s)
  })
  return view
}

function chooseChannel(el, text) {
  const select = el.querySelector('select.casePort')
  select.value = text
  select.dispatchEvent(new Event('change'))
}
const click = (el, selector) => el.querySelector(selector).click()

describe('motor test batches', () => {
  it('"运行全部" runs exactly the five preset cases in order and leaves the channel unchosen', async () => {
    const fake = motorBackend()
    const { el, store } = mountTests((s) => {
      s.caseIndex = 5
    })
    await settle()
    chooseChannel(el, 'vCAN 1')
    click(el, '.runAll')
    await settle(20)
    const sent = fake.of('test').map((c) => c.args.arg)
    expect(sent.map((a) => a.case.name)).toEqual([
      '正常响应',
      '边界 50 ms',
      '迟到 73 ms',
      '未响应',
      '证据不足',
    ])
    expect(sent.map((a) => a.case.config.first)).toEqual([10, 50, 73, 10, 10])
    expect(sent.map((a) => [a.case.config.mute, a.case.gap])).toEqual([
      [false, false],
      [false, false],
      [false, false],
      [true, false],
      [false, true],
    ])
    expect(sent.every((a) => a.generation === 7 && a.case.deadline === 50)).toBe(true)
    expect(new Set(sent.map((a) => a.token)).size).toBe(5)
    expect(store.suites).toEqual([{ kind: 'motor', planned: 5, indices: [0, 1, 2, 3, 4] }])
    expect(store.reports).toHaveLength(5)
    expect(store.report).toBe(store.reports[4])
    expect(store.running).toBe(false)
    expect(store.casePort).toBe('')
    expect(el.querySelector('select.casePort').value).toBe('')
  })

  it('the custom case sends its own delay, target and deadline', async () => {
    const fake = motorBackend()
    const { el } = mountTests((s) => {
      s.caseIndex = 5
      s.custom = 37
      s.testTarget = 2200
      s.deadline = 80
      s.casePort = 'vCAN 1'
    })
    await settle()
    click(el, '.runCase')
    await settle(10)
    const [arg] = fake.of('test').map((c) => c.args.arg)
    expect(arg.case).toMatchObject({ name: '自定义', deadline: 80, gap: false })
    expect(arg.case.config).toMatchObject({ target: 2200, first: 37, mute: false, period: 10 })
  })

  it('without the channel chosen nothing is sent', async () => {
    const fake = motorBackend()
    const { el, store } = mountTests()
    await settle()
    click(el, '.runAll')
    await settle()
    expect(store.warning).toBe('请明确选择 vCAN 1 测试通道')
    expect(fake.of('test')).toHaveLength(0)
    expect(store.suites).toEqual([])
  })

  it('a batch cancelled during its second case ends with two records, the second cancelled', async () => {
    const second = deferred()
    const fake = motorBackend((arg, n) => (n === 1 ? second.promise : motorRecord(n, arg.case)))
    const { el, store } = mountTests((s) => {
      s.casePort = 'vCAN 1'
    })
    await settle()
    click(el, '.runAll')
    await settle()
    expect(store.running).toBe(true)
    click(el, '.cancelCase')
    await settle()
    expect(fake.names()).toContain('cancel_test')
    second.resolve(motorRecord(1, { name: '边界 50 ms' }, { cancelled: true, passed: false }))
    await settle(10)
    expect(fake.of('test')).toHaveLength(2)
    expect(store.reports.map((r) => r.outcome.cancelled)).toEqual([false, true])
    expect(store.suites[0].indices).toEqual([0, 1])
    expect(store.running).toBe(false)
    expect(store.casePort).toBe('')
  })

  it('a failed case ends the batch: the text reaches the warning, the records so far stay', async () => {
    const fake = motorBackend((arg, n) => {
      if (n === 2) throw '已全停或通道已切换，请重新确认任务'
      return motorRecord(n, arg.case)
    })
    const { el, store } = mountTests((s) => {
      s.casePort = 'vCAN 1'
    })
    await settle()
    click(el, '.runAll')
    await settle(20)
    expect(fake.of('test')).toHaveLength(3)
    expect(store.warning).toBe('已全停或通道已切换，请重新确认任务')
    expect(store.reports).toHaveLength(2)
    expect(store.suites).toEqual([{ kind: 'motor', planned: 5, indices: [0, 1] }])
    expect(store.running).toBe(false)
    expect(store.casePort).toBe('')
  })

  it('a failed first case drops the empty suite record', async () => {
    motorBackend(() => {
      throw '请先断开通道并结束测试'
    })
    const { el, store } = mountTests((s) => {
      s.casePort = 'vCAN 1'
    })
    await settle()
    click(el, '.runCase')
    await settle(10)
    expect(store.suites).toEqual([])
    expect(store.running).toBe(false)
  })
})

describe('motor records', () => {
  it('opening a report selects its case by name, restores its values and leaves the channel unchosen', async () => {
    const kase = { name: '迟到 73 ms', deadline: 60, gap: false, config: { target: 2400, first: 73 } }
    installFake({
      dialog_open: '/tmp/r.json',
      open_report: { ...motorRecord(3, kase, { arrival: 73, passed: false }), imported: true },
    })
    const { el, store } = mountTests((s) => {
      s.casePort = 'vCAN 1'
    })
    await settle()
    ;[...el.querySelectorAll('button')].find((b) => b.textContent.includes('打开报告')).click()
    await settle(10)
    expect(store.reports).toHaveLength(1)
    expect(store.report.index).toBe(3)
    expect([store.caseIndex, store.testTarget, store.deadline, store.custom]).toEqual([2, 2400, 60, 73])
    expect(store.casePort).toBe('')
    expect(el.querySelector('select.records').selectedOptions[0].textContent).toBe('导入 #4　迟到 73 ms')
  })

  it('a record whose case name is unknown opens on case 0', async () => {
    installFake({ dialog_open: '/tmp/r.json', open_report: motorRecord(0, { name: '旧用例', config: {} }) })
    const { el, store } = mountTests((s) => {
      s.caseIndex = 3
    })
    await settle()
    ;[...el.querySelectorAll('button')].find((b) => b.textContent.includes('打开报告')).click()
    await settle(10)
    expect(store.caseIndex).toBe(0)
  })

  it('a late response marks its band red from the deadline to the arrival', async () => {
    installFake({})
    const kase = { name: '迟到 73 ms', deadline: 50, gap: false, config: { target: 1500, first: 73 } }
    const { el } = mountTests((s) => {
      s.report = motorRecord(0, kase, {
        arrival: 73,
        passed: false,
        steps: ['通过', '通过', '失败', '通过', '通过'],
      })
    })
    await settle()
    const band = [...el.querySelectorAll('svg rect')].find((r) =>
      r.getAttribute('fill')?.startsWith('rgb(255 128 132'),
    )
    // Span 90 ms: the deadline at 104 + 50/90 * 654, the arrival at 104 + 73/90 * 654.
    expect(Number(band.getAttribute('x'))).toBeCloseTo(104 + (50 / 90) * 654)
    expect(Number(band.getAttribute('width'))).toBeCloseTo((23 / 90) * 654)
    expect(el.querySelector('tr.failed td:nth-child(2)').textContent).toBe('等待响应')
    expect(el.textContent).toContain(' 超时 23 ms ')
  })
})

describe('motor chart span', () => {
  it.each([
    ['short deadline, no response', 50, null, 90],
    ['response late but inside 90', 50, 73, 90],
    ['response on 80', 80, 80, 90],
    ['deadline just over 80', 81, null, 100],
    ['late response past the deadline', 50, 85, 100],
    ['deadline on a multiple of 10', 120, 40, 130],
    ['longest deadline', 300, null, 310],
  ])('%s: deadline %s, arrival %s → %s ms', (_, deadline, arrival, span) => {
    expect(motorSpan(deadline, arrival)).toBe(span)
  })
})
