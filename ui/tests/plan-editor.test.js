import { afterEach, describe, expect, it } from 'vitest'
import { h, nextTick, reactive } from 'vue'
import PlanKey from '../src/views/tests/PlanKey.vue'
import StepForm from '../src/views/tests/StepForm.vue'
import TestsView from '../src/views/tests/TestsView.vue'
import { recordStep } from '../src/views/tests/runs.js'
import { defaultPlans, defaultStep, dualPlan } from '../src/helpers/plans.js'
import { makeKey } from '../src/helpers/records.js'
import { defaultTemplate } from '../src/helpers/defaults.js'
import { deferred, installFake } from './fake.js'
import { mountView, settle, typeInto } from './mount.js'

let view
afterEach(() => view?.unmount())

const byText = (el, text) => [...el.querySelectorAll('button')].find((b) => b.textContent.includes(text))
const labelled = (el, text) =>
  [...el.querySelectorAll('label')]
    .find((l) => l.firstChild?.textContent.trim() === text)
    ?.querySelector('input')

describe('PlanKey', () => {
  it.each([
    ['0x7ff', 2047],
    ['7FF', 2047],
    ['0X1', 1],
    ['1fffffff', 0x1fffffff],
    ['12G', -1],
    ['', -1],
    ['0x', -1],
    ['123456789', -1],
    ['7 ff', -1],
  ])('identifier text "%s" sets id %s', async (text, id) => {
    const key = reactive(makeKey(0x181))
    view = mountView(PlanKey, () => {}, { value: key, label: 'ID (HEX)' })
    typeInto(view.el.querySelector('.keyId'), text)
    expect(key.id).toBe(id)
  })

  it('names the channel after the label and refills the identifier for another key', async () => {
    const shown = reactive({ key: makeKey(0x180, 2) })
    const Host = { setup: () => () => h(PlanKey, { value: shown.key, label: '触发 ID' }) }
    view = mountView(Host)
    expect(view.el.textContent).toContain('触发通道')
    expect(view.el.querySelector('.keyId').value).toBe('180')
    shown.key = makeKey(0x1234, 1, true)
    await nextTick()
    expect(view.el.querySelector('.keyId').value).toBe('00001234')
  })
})

describe('sync targets', () => {
  const syncStep = (channels) => ({
    ...defaultStep('sync'),
    targets: channels.map((ch) => ({ key: makeKey(385, ch), fd: false, signal: '' })),
  })

  it.each([
    ['channels 1 and 2', [1, 2], 3],
    ['a hole at 2', [1, 3], 2],
    ['channel 1 free', [2, 3], 1],
  ])('a new target after %s takes channel %s', async (_, channels, expected) => {
    installFake({})
    const step = reactive(syncStep(channels))
    view = mountView(StepForm, () => {}, { step })
    view.el.querySelector('.addTarget').click()
    await nextTick()
    expect(step.targets.at(-1)).toEqual({ key: makeKey(0x181, expected), fd: false, signal: '' })
  })

  it('two targets cannot be removed and sixteen cannot grow', async () => {
    installFake({})
    const step = reactive(syncStep([1, 2]))
    view = mountView(StepForm, () => {}, { step })
    expect([...view.el.querySelectorAll('.removeTarget')].every((b) => b.disabled)).toBe(true)
    for (let i = 0; i < 14; i++) {
      view.el.querySelector('.addTarget').click()
      await nextTick()
    }
    expect(step.targets).toHaveLength(16)
    expect(view.el.querySelector('.addTarget').disabled).toBe(true)
    view.el.querySelectorAll('.removeTarget')[0].click()
    await nextTick()
    expect(step.targets).toHaveLength(15)
    expect(step.targets[0].key.channel).toBe(2)
  })
})

describe('task templates in send and reply steps', () => {
  const template = { ...defaultTemplate(), name: '应答模板', trigger: makeKey(0x100), delay: 25, node: true }

  it.each([
    ['send', null, 0],
    ['reply', makeKey(0x100), 25],
  ])('copied into a %s step: trigger %j, delay %s', async (kind, trigger, delay) => {
    installFake({})
    const step = reactive({ ...defaultStep(kind), signal: 'TargetSpeed' })
    view = mountView(StepForm, (s) => (s.templates = [template]), { step })
    const select = view.el.querySelector('.copyTemplate')
    select.value = '0'
    select.dispatchEvent(new Event('change'))
    await nextTick()
    expect(step.task).toMatchObject({ name: '应答模板', trigger, delay })
    expect(step.signal).toBe('')
    expect(template.trigger).toEqual(makeKey(0x100))
  })
})

describe('the step a plan record opens on', () => {
  const plan = defaultPlans()[0] // init, reply, send, wait, check, mark, stop
  const record = (statuses, steps = plan.steps) => ({
    run: { plan: { ...plan, steps }, rows: statuses.map((status) => ({ status })) },
  })
  it.each([
    ['all passed: the first wait', ['pass', 'pass', 'pass', 'pass', 'pass', 'pass', 'pass'], 3],
    ['a failed check', ['pass', 'pass', 'pass', 'pass', 'fail', 'pass', 'pass'], 4],
    ['missing evidence before a failure', ['pass', 'pass', 'missing', 'pass', 'fail'], 2],
    ['a cancelled step', ['pass', 'cancel', 'skip'], 1],
    ['skipped steps do not count', ['pass', 'skip', 'skip', 'skip', 'skip', 'skip', 'skip'], 3],
  ])('%s → step %s', (_, statuses, step) => {
    expect(recordStep(record(statuses))).toBe(step)
  })
  it('a plan without wait, sync or probe opens on step 0', () => {
    expect(recordStep(record(['pass', 'pass'], [defaultStep('init'), defaultStep('delay')]))).toBe(0)
  })
})

// The reply of `run_plan` for a plan: every row passed, one evidence frame per step.
function planRecord(index, plan, over = {}) {
  return {
    index,
    imported: false,
    channel: 'vCAN 1',
    count: 9,
    t0: 0,
    run: {
      plan,
      rows: plan.steps.map((_, i) => ({
        status: 'pass',
        detail: `ok ${i}`,
        start: i,
        end: i + 1,
        until: null,
        seq: i,
      })),
      request: 0,
      passed: true,
      cancelled: false,
      elapsed: 120,
    },
    evidence: plan.steps.map(() => null),
    linked: plan.steps.map(() => []),
    ...over,
  }
}

function mountPlans(prepare = () => {}) {
  view = mountView(TestsView, (s) => {
    s.state = { generation: 4, bus: null }
    s.planMode = true
    prepare(s)
  })
  return view
}

describe('plan runs', () => {
  it('a plan on channels 1 and 2 needs the choice "vCAN 1 + 2"; the whole list needs all plans\' text', async () => {
    const fake = installFake({ run_plan: (arg) => planRecord(0, arg.plan) })
    const { el, store } = mountPlans((s) => {
      s.plans = [dualPlan(), defaultPlans()[0]]
      s.casePort = 'vCAN 1'
    })
    await settle()
    el.querySelector('.runPlan').click()
    await settle()
    expect(store.warning).toBe('请明确选择 vCAN 1 + 2')
    store.planIndex = 1
    store.casePort = 'vCAN 1'
    await settle()
    el.querySelector('.runSuite').click()
    await settle()
    expect(store.warning).toBe('请明确选择 vCAN 1 + 2')
    expect(fake.of('run_plan')).toHaveLength(0)
    const options = [...el.querySelectorAll('select.casePort option')].map((o) => o.textContent)
    expect(options).toEqual(['选择测试通道', 'vCAN 1', 'vCAN 1 + 2 · 全部 '])
  })

  it('"运行全部" runs every plan in order with its own channel and shows the last record', async () => {
    let n = 0
    const fake = installFake({ run_plan: (arg) => planRecord(n++, arg.plan) })
    const { el, store } = mountPlans((s) => {
      s.plans = [dualPlan(), defaultPlans()[0]]
      s.casePort = 'vCAN 1 + 2'
    })
    await settle()
    el.querySelector('.runSuite').click()
    await settle(20)
    const sent = fake.of('run_plan').map((c) => c.args.arg)
    expect(sent.map((a) => [a.plan.name, a.channel, a.generation])).toEqual([
      ['双通道首帧同步', 'vCAN 1 + 2', 4],
      ['请求与应答', 'vCAN 1', 4],
    ])
    expect(store.suites).toEqual([{ kind: 'plan', planned: 2, indices: [0, 1] }])
    expect(store.planReport).toBe(store.planReports[1])
    expect([store.planIndex, store.stepIndex, store.running, store.casePort]).toEqual([1, 3, false, ''])
  })

  it('cancelling stops the batch after the running plan, which comes back cancelled', async () => {
    const first = deferred()
    const fake = installFake({ run_plan: () => first.promise, cancel_test: null })
    const { el, store } = mountPlans((s) => {
      s.plans = defaultPlans()
      s.casePort = 'vCAN 1'
    })
    await settle()
    el.querySelector('.runSuite').click()
    await settle()
    expect(el.querySelector('progress')).not.toBeNull()
    el.querySelector('.cancelCase').click()
    await settle()
    const plan = store.plans[0]
    first.resolve(
      planRecord(0, plan, { run: { ...planRecord(0, plan).run, passed: false, cancelled: true } }),
    )
    await settle(10)
    expect(fake.of('run_plan')).toHaveLength(1)
    expect(fake.names()).toContain('cancel_test')
    expect(store.suites[0].indices).toEqual([0])
    expect(store.running).toBe(false)
  })

  it('live progress fills the running rows and the progress bar', async () => {
    const run = deferred()
    installFake({ run_plan: () => run.promise })
    const { el, store } = mountPlans((s) => {
      s.plans = [defaultPlans()[0]]
      s.casePort = 'vCAN 1'
    })
    await settle()
    el.querySelector('.runPlan').click()
    await settle()
    store.stepProgress({ token: 'other', index: 5, time: 99, row: { status: 'fail', detail: 'x' } })
    store.stepProgress({
      token: store.live.token,
      index: 1,
      time: 12,
      row: { status: 'pass', detail: '应答已装载' },
    })
    await settle()
    expect(store.stepIndex).toBe(1)
    expect(el.querySelector('progress').value).toBe(1)
    const texts = [...el.querySelectorAll('.step-text')]
    expect(texts[1].querySelector('b').textContent).toBe('通过')
    expect(texts[1].textContent).toContain('应答已装载')
    expect(texts[2].querySelector('b')).toBeNull()
    expect(el.textContent).toContain('用例 1 / 1 · 12 ms')
    run.resolve(planRecord(0, store.plans[0]))
    await settle(10)
  })
})

describe('plan record evidence', () => {
  it('the locate button reviews the selected step; sync links review their frame by number', async () => {
    const plan = dualPlan()
    const linked = plan.steps.map(() => [])
    const f = (ch, us) => ({ key: makeKey(544, ch), us, dir: 'Rx', data: [1, 2] })
    linked[5] = [f(1, 10000), f(2, 13000)]
    const fake = installFake({ review_plan: (arg) => ({ ui: arg.ui }), page: { rows: [] } })
    const { el, store } = mountPlans((s) => {
      s.plans = [plan]
      s.planReport = planRecord(2, plan, { linked })
      s.stepIndex = 5
    })
    await settle()
    const links = el.querySelectorAll('.syncLink')
    expect([...links].map((b) => b.textContent.trim())).toEqual([
      'CAN 1 · 0x220 · 10 ms',
      'CAN 2 · 0x220 · 13 ms',
    ])
    links[1].click()
    await settle()
    expect(fake.of('review_plan')[0].args.arg).toMatchObject({ row: 5, link: 1, index: 2 })
    store.review = false
    store.tab = 3
    store.stepIndex = 3
    await settle()
    el.querySelector('.locatePlan').click()
    await settle()
    const arg = fake.of('review_plan')[1].args.arg
    expect(arg).toMatchObject({ row: 3, index: 2 })
    expect(arg).not.toHaveProperty('link')
  })
})

describe('plan list and steps', () => {
  it('new, copy and delete keep a selectable plan; step moves keep the moved step selected', async () => {
    installFake({})
    const { el, store } = mountPlans((s) => {
      s.plans = [defaultPlans()[0]]
      s.casePort = 'vCAN 1'
    })
    await settle()
    expect(byText(el, '删除用例').disabled).toBe(true)
    byText(el, '新建用例').click()
    await settle()
    expect(store.plans.map((p) => p.name)).toEqual(['请求与应答', '新用例 2'])
    expect([store.planIndex, store.casePort]).toEqual([1, ''])
    byText(el, '复制用例').click()
    await settle()
    expect(store.plans[2].name).toBe('新用例 2 · 副本')
    store.plans[2].steps[0].motor = { target: 1 }
    expect(store.plans[1].steps[0].motor).toBeNull()
    byText(el, '删除用例').click()
    await settle()
    expect([store.plans.length, store.planIndex]).toEqual([2, 1])

    store.planIndex = 0
    store.stepIndex = 3
    await settle()
    const kinds = () => store.plans[0].steps.map((s) => s.kind)
    byText(el, '上移').click()
    await settle()
    expect([kinds().slice(2, 4), store.stepIndex]).toEqual([['wait', 'send'], 2])
    const select = el.querySelector('.newKind')
    select.value = 'delay'
    select.dispatchEvent(new Event('change'))
    el.querySelector('.addStep').click()
    await settle()
    expect([kinds()[3], store.stepIndex]).toEqual(['delay', 3])
    byText(el, '删除步骤').click()
    await settle()
    expect([kinds()[3], store.stepIndex]).toEqual(['send', 2])
  })

  it('the plan name field edits the current plan', async () => {
    installFake({})
    const { el, store } = mountPlans((s) => (s.plans = defaultPlans()))
    await settle()
    typeInto(el.querySelector('.planName'), '改名')
    expect(store.plans[0].name).toBe('改名')
    expect(labelled(el, '限时 ms')).toBeUndefined()
  })
})

describe('the test channel is chosen anew', () => {
  const record = () => planRecord(0, defaultPlans()[0])
  it.each([
    ['switching to the plan editor', false, (el) => byText(el, '步骤编排').click()],
    ['switching back to the motor test', true, (el) => byText(el, '电机测试').click()],
    ['choosing another plan', true, (el) => el.querySelectorAll('.plan-entry')[1].click()],
    ['a new plan', true, (el) => byText(el, '新建用例').click()],
    ['showing a run record', true, (el) => el.querySelector('.run-entry').click()],
  ])('%s clears the chosen channel', async (_, planMode, act) => {
    installFake({})
    const { el, store } = mountPlans((s) => {
      s.planMode = planMode
      s.plans = defaultPlans()
      s.planReports = [record()]
      s.casePort = 'vCAN 1'
    })
    await settle()
    act(el)
    await settle()
    expect(store.casePort).toBe('')
  })
})

describe('plan reports as files', () => {
  it('opening a plan report shows it on its first failed step; exporting saves the shown record', async () => {
    const plan = defaultPlans()[0]
    const opened = planRecord(4, plan, { imported: true })
    opened.run.rows[4].status = 'fail'
    const fake = installFake({
      dialog_open: '/tmp/p.json',
      open_plan: opened,
      dialog_save: '/tmp/out.json',
      save_plan: null,
    })
    const { el, store } = mountPlans((s) => {
      s.plans = [plan]
      s.casePort = 'vCAN 1'
    })
    await settle()
    byText(el, '打开报告').click()
    await settle()
    expect(fake.of('dialog_open')[0].args.filters).toEqual([
      { name: 'Kelvoran 步骤报告', extensions: ['json'] },
    ])
    expect([store.planReports.length, store.planReport?.index, store.stepIndex, store.casePort]).toEqual([
      1,
      4,
      4,
      '',
    ])
    expect(el.textContent).toContain('导入快照')
    byText(el, '导出报告').click()
    await settle()
    expect(fake.of('dialog_save')[0].args).toEqual({
      defaultName: 'Kelvoran-步骤报告.json',
      filters: [{ name: 'JSON', extensions: ['json'] }],
    })
    expect(fake.of('save_plan')[0].args.arg).toEqual({ index: 4, path: '/tmp/out.json' })
  })
})

describe('the probe step form', () => {
  it('edits its own timing without a channel; a remote frame takes a DLC and drops the data', async () => {
    installFake({})
    const step = reactive({ ...defaultStep('probe') })
    step.probe.data = '01 02'
    view = mountView(StepForm, () => {}, { step })
    expect(view.el.textContent).toContain('故障注入')
    expect(view.el.textContent).not.toContain('目标 vCAN')
    const remote = [...view.el.querySelectorAll('label')].find((l) => l.textContent.includes('远程帧'))
    remote.querySelector('input').click()
    await nextTick()
    expect([step.probe.remote, step.probe.data]).toEqual([8, ''])
    expect(view.el.textContent).toContain('请求 DLC')
    expect(view.el.textContent).not.toContain('CAN FD · BRS')
    remote.querySelector('input').click()
    await nextTick()
    expect(step.probe.remote).toBeNull()
  })
})
