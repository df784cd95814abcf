// The library stages of the smoke run: the drift of a second recording with a fast clock, the
// aligned comparison of the demo log with a segment of itself, and log switching with the DBC
// comparison and a signal-level merge.
import * as requests from '../store/requests.js'
import { clone } from '../helpers/records.js'
import { fileName } from '../helpers/format.js'
import { MODAL, TAB } from '../registry.js'
import { SEL } from './selectors.js'
import { pollUntil, sleep, uuid } from './kit.js'

// Moves the comparison's slider to an aligned time.
function slide(ctx, us) {
  ctx.type(SEL.slider, String(us))
}

// The resources dialog with the synchronised comparison open on MotorSpeed.
async function openComparison(ctx, dialogWait, panelWait) {
  const { store } = ctx
  store.modal = MODAL.resources
  await sleep(dialogWait)
  ctx.click(SEL.syncLogs)
  await sleep(panelWait)
  ctx.choose(ctx.all(SEL.syncSelects)[0], 'MotorSpeed')
}

const driftText = () => document.querySelector(SEL.driftInfo)?.textContent.trim() ?? ''
// The fit is shown and the curves are drawn again (the view imports while it reads, then draws).
const hasDrift = (store) => () =>
  !store.importing && driftText().includes('125.0 ppm') && !!document.querySelector(SEL.slider)

// The drift of motor_clock.asc against the demo, kept in a stored comparison and restored.
export async function stageDrift(ctx) {
  const { store } = ctx
  await store.load('demo')
  await store.logs('logs_add', null, ['motor_clock.asc'])
  await openComparison(ctx, 160, 100)
  ctx.choose(ctx.all(SEL.syncSelects)[1], 'auto')
  await sleep(80)
  ctx.click(SEL.loadOverlay)
  if (!(await pollUntil(hasDrift(store), 50, 80))) {
    const hint = document.querySelector(SEL.syncHint)?.textContent.trim() ?? ''
    throw ctx.failure(`时钟漂移异常 ${driftText()} ${hint}`)
  }
  ctx.type(SEL.comparisonName, '转速校时')
  await ctx.press(SEL.storeComparison)
  if (store.comparisons[0]?.mode !== 'auto') throw '预设未保存'
  ctx.choose(ctx.all(SEL.syncSelects)[1], 'first')
  await sleep(100)
  ctx.click(SEL.restoreComparison)
  if (!(await pollUntil(hasDrift(store), 50, 80))) throw ctx.failure('未恢复自动校时')
  slide(ctx, 2500000)
  ctx.click(SEL.pinB)
  slide(ctx, 12000000)
  for (const button of ctx.all(SEL.comparisonExport)) {
    store.toast = ''
    await ctx.press(button)
    const exported = await pollUntil(() => store.toast.includes('已导出'), 50, 80)
    if (!exported) throw ctx.failure('未导出比较报告')
  }
  ctx.report.driftProof = { fit: driftText(), preset: store.comparisons[0]?.name }
  await ctx.checkPage(TAB.analysis, 'drift')
  store.modal = MODAL.none
}

export async function stageAligned(ctx) {
  const { store } = ctx
  await store.load('demo')
  const segment = `segment-${uuid()}.asc`
  await requests.exportFrames({ path: segment, from: 2000000, to: 16000000 })
  await store.logs('logs_add', null, [segment])
  await openComparison(ctx, 200, 200)
  ctx.click(SEL.loadOverlay)
  await pollUntil(() => document.querySelector(SEL.jumpSample), 50, 80)
  if (!document.querySelector(SEL.slider)) throw ctx.failure('同步对比没有波形')
  slide(ctx, 8200000)
  ctx.click(SEL.pinB)
  slide(ctx, 10340000)
  await sleep(180)
  const readings = ctx.all(SEL.reading).map((e) => e.textContent.trim())
  const signal = ctx.all(SEL.syncSelects)[0]?.value
  const numbers = readings.length === 2 && readings.every((r) => r !== '' && Number.isFinite(Number(r)))
  if (!numbers || signal !== 'MotorSpeed') throw ctx.failure(`同步游标读数异常 ${JSON.stringify(readings)}`)
  const interval = document.querySelector(SEL.intervals)?.textContent ?? ''
  if (readings[0] !== '3000' || readings[1] !== '3000' || !interval.includes('平均')) throw '对比区间统计异常'
  ctx.report.overlay = { readings, interval }
  await ctx.checkPage(TAB.analysis, 'aligned')
  const jump = ctx.all(SEL.jumpSample)[1]
  if (!jump) throw `缺少页面元素 · ${SEL.jumpSample}`
  const row = Number(jump.textContent.trim().replace('#', ''))
  ctx.click(jump)
  const closed = await pollUntil(() => store.modal === MODAL.none, 50, 80)
  if (!closed || store.detail?.seq !== row - 1 || fileName(store.meta.source) !== segment) {
    throw ctx.failure('对比定位失败')
  }
}

export async function stageMerge(ctx) {
  const { store } = ctx
  const base = `smoke-${uuid()}`
  ctx.memo.base = base
  await store.load('demo')
  await requests.saveDbc({ channel: 1, path: `${base}.dbc` })
  await requests.exportFrames({ path: `${base}.asc` })
  await store.load('dual_demo')
  await requests.exportFrames({ path: `${base}-2.asc` })
  await store.load('mux_demo')
  await store.logs('logs_add', null, [`${base}.asc`, `${base}-2.asc`])
  await store.logs('logs_switch', 0)
  if (store.meta.count !== 8997 || store.assets.logs?.length !== 2) throw '日志切换错误'
  const imported = await requests.dbc({ path: `${base}.dbc`, channel: 1, replace: true })
  await store.replaceDefinitions(imported.db)
  const isMotor = (m) => m.key.id === 385 && m.key.channel === 1 && !m.key.extended
  const draft = clone(store.db.messages.find(isMotor))
  draft.name = 'Motor_Status_Draft'
  draft.fields[0].unit = 'r/min'
  draft.fields[0].factor = 0.5
  await store.define(draft, true)
  store.modal = MODAL.resources
  store.toast = ''
  await ctx.checkPage(TAB.analysis, 'resources')
  ctx.click(SEL.compareSource)
  await sleep(250)
  const entry = ctx.all(SEL.compareEntry).find((e) => e.textContent.includes('0x181'))
  if (!entry) throw ctx.failure('DBC 对比未显示修改')
  ctx.click(entry)
  await sleep(150)
  if (!ctx.el(SEL.compareBody).textContent.includes('Motor_Status_Draft'))
    throw ctx.failure('DBC 对比未显示修改')
  await ctx.checkPage(TAB.analysis, 'comparison')
  ctx.click(SEL.mergeSignal)
  await sleep(100)
  if (!document.querySelector(SEL.currentEntry)?.textContent.includes('已选信号')) throw '未选中信号'
  await ctx.checkPage(TAB.analysis, 'merge')
  ctx.click(SEL.mergeApply)
  await pollUntil(() => store.modal === MODAL.none, 50, 80)
  const merged = store.db.messages.find(isMotor)
  const kept =
    merged?.name === 'Motor_Status_Draft' && merged.fields[0].factor === 1 && merged.fields[0].unit === 'rpm'
  if (!kept) throw ctx.failure('信号级合并覆盖了其他工程定义')
  ctx.report.mergeProof = {
    message: merged.name,
    signal: merged.fields[0].name,
    factor: merged.fields[0].factor,
  }
}
