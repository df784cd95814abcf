// The demo stages of the smoke run: the multiplexing demo (decoding, the database view's branch
// switch, the plan run) and the two-channel demo (initial values, the attribute dialog, the plan
// run with its linked evidence).
import { MODAL, TAB } from '../registry.js'
import { SEL } from './selectors.js'
import { pollUntil, sleep } from './kit.js'
import { runPlan } from './tests.js'

export async function stageMux(ctx) {
  const { store } = ctx
  await store.load('mux_demo')
  const values = store.detail?.values || []
  if (values[4] !== 3000 || (values[5] !== null && values[5] !== undefined)) throw '复用解码错误'
  store.dbRow = 4
  store.toast = ''
  await ctx.checkPage(TAB.database, 'mux')
  ctx.type(SEL.detailText, '32 F4 01 03')
  await sleep()
  const rows = ctx.all(SEL.workspaceRows)
  if (!rows[4]?.textContent.includes('未激活') || !rows[5]?.textContent.includes('50')) throw '分支切换错误'
  ctx.report.muxSwitch = 'Channel 3 / Load 50 %'
  const report = await runPlan(ctx, 'vCAN 1', '复用用例运行错误')
  if (report.evidence?.[3]?.data?.[1] !== 11) throw '复用用例运行错误'
  ctx.report.planProof = '0x181 @ 12 ms'
  ctx.report.muxProof = '0x200 Page 2 / Channel 1 / 3000 rpm'
}

export async function stageDual(ctx) {
  const { store } = ctx
  await store.load('dual_demo')
  if (store.detail?.values?.[0] !== 100.25 || JSON.stringify(store.meta.channels) !== '[1,2]') {
    throw 'BLF 双通道初始信号'
  }
  await ctx.checkPage(TAB.analysis, 'dual')
  store.tab = TAB.database
  await sleep()
  ctx.click(SEL.properties)
  await sleep()
  await ctx.checkPage(TAB.database, 'attributes')
  ctx.type(SEL.comment, 'Drive A')
  ctx.click(SEL.saveProperties)
  await pollUntil(() => store.modal !== MODAL.properties, 40, 50)
  if (store.db.messages?.[0]?.props?.comment !== 'Drive A') throw '属性未保存'
  const report = await runPlan(ctx, 'vCAN 1 + 2', '多通道步骤')
  const linked = report.linked?.[5] || []
  if (linked[0]?.us !== 10000 || linked[1]?.us !== 13000) throw '多通道步骤'
  store.toast = ''
  await ctx.checkPage(TAB.tests, 'sync')
  const values = [12.5, 100.25]
  for (const link of [0, 1]) {
    ctx.click(ctx.all(SEL.syncLink)[link])
    await sleep()
    const d = store.detail
    if (!store.review || d?.key?.channel !== link + 1 || d?.values?.[0] !== values[link])
      throw `同步证据定位 ${link}`
    await store.back()
    await sleep()
  }
  ctx.report.dualProof = {
    frames: store.meta.count,
    channels: store.meta.channels,
    delay: linked.map((f) => f.us / 1000),
    verdict: report.run.rows?.[5]?.detail,
  }
}
