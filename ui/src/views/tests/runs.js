// Running motor cases and step plans in batches, cancelling them, and showing the records they
// leave. One batch at a time: `running` holds from the first request until `finishSuite`, which
// runs however the batch ends, so a failed request leaves no run going and no channel chosen.
import { clone } from '../../helpers/records.js'
import { defaultMotor } from '../../helpers/defaults.js'
import { planChannelsText, stepKind } from '../../helpers/plans.js'
import { pickFile, pickSavePath } from '../../dialogs.js'

// The six motor cases: name, first response delay (null: the custom delay) and the switches.
export const MOTOR_CASES = Object.freeze([
  { name: '正常响应', first: 10 },
  { name: '边界 50 ms', first: 50 },
  { name: '迟到 73 ms', first: 73 },
  { name: '未响应', first: 10, mute: true },
  { name: '证据不足', first: 10, gap: true },
  { name: '自定义', first: null },
])
// "运行全部" runs the preset cases only, never the custom one.
const PRESET_CASES = [0, 1, 2, 3, 4]
export const MOTOR_PORT = 'vCAN 1'

// The `Case` the back-end runs for the motor case at `index`, with the store's values.
export function motorCase(store, index) {
  const c = MOTOR_CASES[index]
  return {
    name: c.name,
    config: {
      ...defaultMotor(),
      target: store.testTarget,
      first: c.first ?? store.custom,
      mute: !!c.mute,
    },
    gap: !!c.gap,
    deadline: store.deadline,
  }
}

export async function runMotorCases(store, all) {
  if (store.casePort !== MOTOR_PORT || store.running) throw '请明确选择 vCAN 1 测试通道'
  const version = store.stopVersion
  store.running = true
  const indices = all ? PRESET_CASES : [store.caseIndex]
  store.beginSuite('motor', indices.length)
  try {
    for (const index of indices) {
      if (store.stopVersion !== version) break
      store.caseIndex = index
      store.report = null
      const record = await store.runMotorCase({
        token: store.beginCase(),
        case: motorCase(store, index),
        generation: store.state?.generation,
      })
      store.batch.indices.push(record.index)
      store.reports.push(record)
      store.report = record
      if (record.outcome?.cancelled) break
    }
  } finally {
    store.finishSuite()
  }
}

// The channel text a plan run needs: the current plan's, or all plans' for the whole list.
export function requiredPort(store, all) {
  return planChannelsText(all ? store.plans : store.plans[store.planIndex])
}

export async function runPlans(store, all) {
  const required = requiredPort(store, all)
  if (store.running || store.review || store.casePort !== required) throw `请明确选择 ${required}`
  const version = store.stopVersion
  store.running = true
  const indices = all ? store.plans.map((_, i) => i) : [store.planIndex]
  store.beginSuite('plan', indices.length)
  let last = null
  try {
    for (const index of indices) {
      if (store.stopVersion !== version) break
      store.planIndex = index
      store.planReport = null
      store.stepIndex = 0
      const plan = store.plans[index]
      const record = await store.runPlan({
        token: store.beginCase(),
        plan: clone(plan),
        channel: planChannelsText(plan),
        generation: store.state?.generation,
      })
      store.batch.indices.push(record.index)
      store.planReports.push(record)
      store.planReport = record
      last = record
      if (record.run?.cancelled) break
    }
    if (last) showPlanRecord(store, last)
  } finally {
    store.finishSuite()
  }
}

// Stops the batch: no further case starts, and the running one comes back cancelled.
export async function cancelRun(store) {
  store.stopVersion += 1
  await store.cancelTest()
}

export function showMotorRecord(store, record) {
  store.report = record
  const c = record?.outcome?.case
  const at = MOTOR_CASES.findIndex((m) => m.name === c?.name)
  store.caseIndex = at < 0 ? 0 : at
  if (c) {
    store.testTarget = c.config?.target ?? store.testTarget
    store.deadline = c.deadline ?? store.deadline
    store.custom = c.config?.first ?? store.custom
  }
  store.casePort = ''
}

const FAILED = ['missing', 'fail', 'cancel']

// The step a plan record opens on: the first failed one, else the first that waits for evidence.
export function recordStep(record) {
  const rows = record?.run?.rows || []
  const failed = rows.findIndex((r) => FAILED.includes(r?.status))
  if (failed >= 0) return failed
  const steps = record?.run?.plan?.steps || []
  const waiting = steps.findIndex((s) => stepKind(s?.kind)?.awaits)
  return waiting < 0 ? 0 : waiting
}

export function showPlanRecord(store, record) {
  store.planReport = record
  store.casePort = ''
  store.stepIndex = recordStep(record)
}

export async function openMotorReport(store) {
  const path = await pickFile('Kelvoran 测试报告', ['json'])
  if (!path) return
  const record = await store.openReport(path)
  store.reports.push(record)
  showMotorRecord(store, record)
}

export async function openPlanReport(store) {
  const path = await pickFile('Kelvoran 步骤报告', ['json'])
  if (!path) return
  const record = await store.openPlan(path)
  store.planReports.push(record)
  showPlanRecord(store, record)
}

export async function exportPlanReport(store) {
  if (!store.planReport) return
  const path = await pickSavePath('Kelvoran-步骤报告', 'json')
  if (!path) return
  await store.savePlan(store.planReport.index, path)
  store.notify(`已导出 · ${path}`)
}
