// The live-bus stages of the smoke run on the motor demo: the database and transmit pages, one
// copied frame sent once, the motor simulation, and the rule located from a received frame while
// the display stays frozen.
import { defaultMotor } from '../helpers/defaults.js'
import { TAB } from '../registry.js'
import { SEL } from './selectors.js'
import { sleep } from './kit.js'

export async function stageDatabaseTransmit(ctx) {
  const { store } = ctx
  await store.load('demo')
  await ctx.checkPage(TAB.database, 'database')
  await ctx.checkPage(TAB.transmit, 'transmit')
  store.copy()
  await store.virtual()
  const draft = store.tx
  if (store.targetPort !== '' || draft?.key?.id !== 385 || draft.count !== 1) throw '复制任务丢失或已绑定'
  await store.action('send', { mode: 'virtual', channel: 1, task: draft })
  await sleep(100)
  await store.poll(true)
  const jobs = store.bus?.jobs || []
  if (store.state?.submitted !== 1 || jobs.some((j) => j.active)) throw '单次任务异常'
  await store.action('simulate', { config: defaultMotor(), templates: [] })
  await sleep(240)
  await store.poll(true)
  if (store.bus?.motor?.speed !== 1500) throw 'simulation'
  await ctx.checkPage(TAB.simulation, 'simulation')
}

// A double click on the last received 0x181 row locates the MCU's rule and freezes the display;
// the capture goes on behind it.
export async function stageRule(ctx) {
  const { store } = ctx
  await sleep(160)
  const rows = store.page.rows || []
  const last = [...rows].reverse().find((r) => r.key?.id === 385 && r.dir === 'Rx')
  if (!last) throw '仿真响应缺失'
  const row = ctx.all(SEL.frame).find((e) => e.dataset.seq === String(last.seq))
  if (!row) throw `缺少页面元素 · ${SEL.frame}[data-seq="${last.seq}"]`
  row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
  await sleep(160)
  if (!document.querySelector(SEL.activeRule)?.textContent.includes('状态上报')) throw '未定位到 MCU 规则'
  const frozen = store.frozen
  await store.poll(true)
  const held = frozen !== null && store.frozen === frozen && store.meta.count > frozen && store.skipped > 0
  if (!held) throw '暂停时采集中断'
  ctx.report.rule = '0x181 → MCU · 状态上报'
  await store.action('stop')
  await store.action('disconnect')
}
