// The library stages of the smoke run: the aligned comparison of the demo log with a segment of
// itself, and log switching with the DBC comparison and a signal-level merge.
import * as requests from '../store/requests.js'
import { clone } from '../helpers/records.js'
import { fileName } from '../helpers/format.js'
import { MODAL, TAB } from '../registry.js'
import { pollUntil, sleep, uuid } from './kit.js'

// Moves the comparison's slider to an aligned time.
function slide(ctx, us) {
  ctx.type('.syncPanel input[type=range]', String(us))
}

export async function stageAligned(ctx) {
  const { store } = ctx
  await store.load('demo')
  const segment = `segment-${uuid()}.asc`
  await requests.exportFrames({ path: segment, from: 2000000, to: 16000000 })
  await store.logs('logs_add', null, [segment])
  store.modal = MODAL.resources
  await sleep()
  ctx.click('.syncLogs')
  await sleep()
  ctx.choose(ctx.all('.syncPanel .controls select')[0], 'MotorSpeed')
  await sleep(80)
  ctx.click('.loadOverlay')
  await pollUntil(() => document.querySelector('.jumpSample'), 50, 80)
  if (!document.querySelector('.syncPanel input[type=range]')) throw ctx.failure('同步对比没有波形')
  slide(ctx, 8200000)
  await sleep(80)
  ctx.click('.pinB')
  await sleep(80)
  slide(ctx, 10340000)
  await sleep(180)
  const readings = ctx.all('.syncPanel .reading').map((e) => e.textContent.trim())
  const signal = ctx.all('.syncPanel .controls select')[0]?.value
  const numbers = readings.length === 2 && readings.every((r) => r !== '' && Number.isFinite(Number(r)))
  if (!numbers || signal !== 'MotorSpeed') throw ctx.failure(`同步游标读数异常 ${JSON.stringify(readings)}`)
  const interval = document.querySelector('.intervals')?.textContent ?? ''
  if (readings[0] !== '3000' || readings[1] !== '3000' || !interval.includes('平均')) throw '对比区间统计异常'
  ctx.report.overlay = { readings, interval }
  await ctx.checkPage(TAB.analysis, 'aligned')
  const jump = ctx.all('.jumpSample')[1]
  if (!jump) throw '缺少页面元素 · .jumpSample'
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
  ctx.click('.compareSource')
  await sleep(250)
  const entry = ctx.all('.compareBody .entry').find((e) => e.textContent.includes('0x181'))
  if (!entry) throw ctx.failure('DBC 对比未显示修改')
  ctx.click(entry)
  await sleep(150)
  if (!ctx.el('.compareBody').textContent.includes('Motor_Status_Draft'))
    throw ctx.failure('DBC 对比未显示修改')
  await ctx.checkPage(TAB.analysis, 'comparison')
  ctx.click('.mergeSignal')
  await sleep(100)
  if (!document.querySelector('.compareBody .entry.current')?.textContent.includes('已选信号'))
    throw '未选中信号'
  await ctx.checkPage(TAB.analysis, 'merge')
  ctx.click('[data-merge-apply]')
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
