// The plot-window stage of the smoke run: the curves move into the plot window, are drawn there,
// and come back with the selection kept, while the simulated bus keeps running.
import { TAB } from '../registry.js'
import { pollUntil } from './kit.js'

export async function stagePlotWindow(ctx) {
  const { store } = ctx
  store.tab = TAB.analysis
  await store.togglePlotWindow()
  const drawn = await pollUntil(() => store.plotOpen && store.plotDrawn === store.chartRev, 50, 80)
  if (!drawn) throw '独立曲线窗口未绘制'
  const selected = store.detail?.seq
  await store.togglePlotWindow()
  const gone = await pollUntil(() => !store.plotOpen, 50, 50)
  if (!gone || store.detail?.seq !== selected) throw '收回曲线时选中帧丢失'
  await store.poll(true)
  if (store.mode !== 'virtual' || !store.bus?.motor) throw '窗口关闭误停总线'
  ctx.report.plot = 'detached, rendered, restored during simulation'
}
