// The test stages of the smoke run: a late motor response with its evidence review, the step
// plans with their located evidence, the bit-stream probe step and a suite with live progress.
import * as requests from '../store/requests.js'
import { defaultMotor } from '../helpers/defaults.js'
import { defaultStep } from '../helpers/plans.js'
import { randomToken } from '../helpers/records.js'
import { MODAL, TAB } from '../registry.js'
import { SEL } from './selectors.js'
import { pollUntil, sleep, uuid } from './kit.js'

// Runs the selected plan from the tests view on `port`: the newest plan report must have passed
// with that plan's name, else the warning, the rows as JSON text, or `failText`.
export async function runPlan(ctx, port, failText) {
  const { store } = ctx
  store.tab = TAB.tests
  store.casePort = port
  await sleep(40)
  ctx.click(SEL.runPlan)
  await pollUntil(() => !store.running, 40, 100)
  return passedPlan(ctx, failText)
}

function passedPlan(ctx, failText) {
  const { store } = ctx
  const report = store.planReports[store.planReports.length - 1]
  const name = store.plans[store.planIndex]?.name
  if (!report?.run?.passed || report.run.plan?.name !== name) {
    throw store.warning || (report ? JSON.stringify(report.run?.rows ?? []) : failText)
  }
  return report
}

export async function stageTestCase(ctx) {
  const { store } = ctx
  const reply = await requests.test({
    generation: store.state?.generation,
    token: randomToken(),
    case: { name: '迟到 73 ms', config: { ...defaultMotor(), first: 73 }, deadline: 50, gap: false },
  })
  if (reply?.outcome?.arrival !== 73) throw 'test result'
  store.reports.push(reply)
  store.report = reply
  store.caseIndex = 2
  await ctx.checkPage(TAB.tests, 'test')
  const noted = store.detail?.seq
  const counters = [store.refreshes, store.skipped]
  await store.reviewResult(true)
  if (store.detail?.us !== 73000) throw 'review selection'
  await store.back()
  if (store.detail?.seq !== noted) throw '返回工程时未恢复原选中帧'
  const kept = store.skipped > 0 && store.refreshes === counters[0] && store.skipped === counters[1]
  if (!kept) throw '证据回看丢失采集统计'
  ctx.report.refresh = counters
  await ctx.checkPage(TAB.settings, 'settings')
}

export async function stagePlans(ctx) {
  const { store } = ctx
  store.planMode = true
  store.tab = TAB.tests
  await sleep()
  store.stepIndex = 1
  await ctx.checkPage(TAB.tests, 'steps')
  for (const plan of [1, 0]) {
    store.planIndex = plan
    store.planReport = null
    await runPlan(ctx, 'vCAN 1', 'plan')
  }
  await ctx.checkPage(TAB.tests, 'plan')
  ctx.click(SEL.locatePlan)
  // The review is in once its workspace is applied; the located frame is selected after it.
  const located = () => store.review && store.detail?.us === 12000
  await pollUntil(located, 40, 100)
  if (!located()) throw '步骤定位失败'
  await store.back()
  if (store.plans.length !== 2 || store.stepIndex !== 3) throw '步骤未恢复'
}

export async function stageProbe(ctx) {
  const { store } = ctx
  await store.load('new')
  store.plans = [{ name: 'ACK 错误 · 位流验证', steps: ['init', 'probe', 'stop'].map(defaultStep) }]
  store.planMode = true
  store.planIndex = 0
  store.stepIndex = 1
  store.planReport = null
  store.tab = TAB.tests
  await sleep(180)
  store.casePort = 'vCAN 1'
  await sleep(60)
  ctx.click(SEL.runPlan)
  const proofOf = () => store.planReport?.run?.rows?.[1]?.proof
  await pollUntil(() => proofOf() && !store.running, 40, 120)
  const proof = proofOf()
  const levels = String(proof?.levels ?? '').slice(41, 56)
  if (!proof?.passed || store.planReport?.t0 !== 0.224 || levels !== '100000011111111') {
    throw ctx.failure('逐位断言未通过')
  }
  ctx.report.probeProof = proof
  await ctx.checkPage(TAB.tests, 'probe')
}

export async function stageSuite(ctx) {
  const { store } = ctx
  await store.load('demo')
  store.planMode = true
  store.tab = TAB.tests
  const delay = { ...defaultStep('delay'), ms: 20000 }
  store.plans[0].steps.splice(1, 0, delay)
  store.casePort = 'vCAN 1'
  await sleep(160)
  ctx.click(SEL.runSuite)
  let seen = false
  await pollUntil(
    () => {
      if (store.live.events >= 1 && store.live.index > 0 && document.querySelector(SEL.progress)) seen = true
      return !store.running
    },
    30,
    150,
  )
  const batch = store.batch
  if (!seen || batch?.indices?.length !== 2) throw ctx.failure(`实时进度未收到 ${JSON.stringify(store.live)}`)
  // The suite file joins the database and logs of the merge stage under their name.
  const path = `${ctx.memo.base ?? `smoke-${uuid()}`}.json`
  await requests.saveSuite({ kind: batch.kind, planned: batch.planned, indices: batch.indices, path })
  await store.openSuite(path)
  ctx.report.suiteProof = { live: seen, records: batch.indices.length }
  store.modal = MODAL.suite
  await ctx.checkPage(TAB.tests, 'suite')
  store.modal = MODAL.none
}
