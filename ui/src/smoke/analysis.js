// The first stages of the smoke run, on the motor demo: the initial selection, the signal editor, the
// filters and presets, and an interval mark kept through saving and reopening the project.
import * as requests from '../store/requests.js'
import { MODAL, TAB } from '../registry.js'
import { SEL } from './selectors.js'
import { sleep, uuid } from './kit.js'

// The frame that boot selected.
export async function stageAnalysis(ctx) {
  const { store } = ctx
  await ctx.checkPage(TAB.analysis, 'analysis')
  const d = store.detail
  if (!d || d.us !== 12346000 || d.values?.[0] !== 3000 || !document.querySelector(SEL.activeFrame)) {
    throw 'initial selection'
  }
}

// The signal editor: a click in its bit matrix must not submit the form.
export async function stageEditor(ctx) {
  const { store } = ctx
  store.edit()
  await ctx.checkPage(TAB.analysis, 'editor')
  ctx.click(SEL.dialogBits)
  await sleep(50)
  if (store.modal !== MODAL.signal || !document.querySelector(SEL.dialog)) throw '位矩阵误提交'
}

// The query, the combined filter, a preset, removing a chip and restoring the preset.
export async function stageFilters(ctx) {
  const { store } = ctx
  store.modal = MODAL.none
  store.q = { ...store.q, query: '181' }
  await sleep()
  if (store.page.hits !== 1793) throw 'filter'
  store.advanced = true
  store.q = {
    ...store.q,
    query: '180-181,280',
    name: 'MotorSpeed',
    data: 'B? 0B',
    format: 'std',
    protocol: 'can',
  }
  await sleep(300)
  ctx.type(SEL.presetName, '转速反馈')
  await sleep(40)
  ctx.click(SEL.savePreset)
  await sleep(40)
  const combined = store.page.hits
  if (!(combined > 0 && combined < 1793) || store.presets.length !== 1) throw '组合筛选失败'
  ctx.memo.combined = combined
  ctx.click(SEL.dataChip)
  await sleep(300)
  if (store.page.hits !== 1793) throw '筛选标签未生效'
  ctx.choose(SEL.presets, '0')
  await sleep(300)
  if (store.page.hits !== combined) throw '预设恢复失败'
  store.toast = ''
  await ctx.checkPage(TAB.analysis, 'filters')
}

// An interval mark and a fixed axis, through a portable save and reopening the project.
export async function stageRange(ctx) {
  const { store } = ctx
  store.advanced = false
  await store.reset()
  await store.seek(6173)
  ctx.click(SEL.editAxis)
  await sleep(60)
  ctx.type(SEL.axisMin, '-500')
  ctx.type(SEL.axisMax, '3500')
  ctx.click(SEL.axisSubmit)
  store.b = 9000123
  store.modal = MODAL.mark
  await sleep(100)
  ctx.type(SEL.markName, '转速平台')
  ctx.click(SEL.dialogPrimary)
  await sleep(300)
  const lastMark = () => store.meta.events?.[store.meta.events.length - 1]
  if (store.cursor !== 12346000 || lastMark()?.cursor_b !== 9000123) throw ctx.failure('区间事件错误')
  const path = `smoke-${uuid()}.kvp`
  await requests.save({ path, ui: store.ui(), bundle: true })
  await store.load('open', path)
  store.b = -1
  await store.seek(10)
  await sleep(150)
  const entry = ctx.all(SEL.titled).find((e) => e.getAttribute('title').startsWith('转速平台'))
  if (!entry) throw '缺少页面元素 · 转速平台'
  ctx.click(entry)
  await sleep(240)
  const axis = store.axes[0]
  const restored =
    axis?.min === -500 &&
    axis?.max === 3500 &&
    store.b === 9000123 &&
    store.cursor === 12346000 &&
    store.presets.length === 1
  if (!restored) throw '工程未恢复分析现场'
  if (store.detail?.seq !== 6173 || lastMark()?.anchor !== 6173) throw '区间事件未恢复原始帧'
  ctx.report.reopen = { axis, hits: ctx.memo.combined, a: store.cursor, b: store.b }
  await ctx.checkPage(TAB.analysis, 'range')
}
