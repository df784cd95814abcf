// The benchmark stage of the smoke run on "million.asc": the import until the chart is drawn,
// the filtered page, 25 located frames and 25 scroll positions, in milliseconds.
import { TAB } from '../registry.js'
import { SEL } from './selectors.js'
import { frame, sleep } from './kit.js'

export const MILLION = 1000000
const DEMO_FRAMES = 8997
const SAMPLES = 25

const now = () => performance.now()
// The page's clock is coarsened and jitters by fractions of a microsecond; a tenth of a
// millisecond is all the figures can carry.
const since = (start) => Math.round((now() - start) * 10) / 10

async function frames(n = 2) {
  for (let i = 0; i < n; i++) await frame()
}

// Waits frame by frame until the condition holds; whether it held within `ms`.
async function untilFrame(condition, ms) {
  const end = now() + ms
  while (!condition()) {
    if (now() > end) return false
    await frame()
  }
  return true
}

const sorted = (values) => [...values].sort((a, b) => a - b)

export async function stageBenchmark(ctx) {
  const { store } = ctx
  await store.load('demo')
  await sleep(250)
  let t = now()
  await store.load('import', 'million.asc')
  const drawn = () => Number(document.querySelector(SEL.canvas)?.dataset.revision) === store.chartRev
  if (!(await untilFrame(drawn, 8000))) throw ctx.failure('chart timeout')
  await frames()
  const first = since(t)
  if (store.meta.count !== MILLION) throw 'million import'

  t = now()
  store.q = { ...store.q, query: '181' }
  await store.loadRows(0, 6173)
  await frames()
  const filter = since(t)
  if (store.page.hits !== 199289) throw 'million filter'
  await sleep(200)

  const samples = []
  for (let n = 1; n <= SAMPLES; n++) {
    const seq = n * 4 * DEMO_FRAMES + 6173
    t = now()
    await store.loadRows(0, seq)
    await frames()
    const active = document.querySelector(SEL.activeFrame)
    if (store.detail?.seq !== seq || active?.dataset.seq !== String(seq)) throw `定位失败 ${seq}`
    samples.push(since(t))
  }
  await ctx.checkPage(TAB.analysis, 'million')
  const located = sorted(samples)

  await store.reset()
  await sleep(220)
  const table = ctx.el(SEL.frames)
  const fit = Math.ceil(table.clientHeight / store.height)
  const scroll = []
  for (let n = 1; n <= SAMPLES; n++) {
    const expected = Math.floor(((MILLION - fit) * n) / SAMPLES)
    t = now()
    table.scrollTop = ((table.scrollHeight - table.clientHeight) * n) / SAMPLES
    await frames()
    const firstRow = () => Number(document.querySelector(SEL.frame)?.dataset.seq)
    if (!(await untilFrame(() => Math.abs(firstRow() - expected) <= 1, 1000)))
      throw `滚动定位失败 ${n} ${expected}`
    scroll.push(since(t))
  }
  ctx.report.benchmark = {
    first,
    filter,
    p50: located[12],
    max: located[24],
    samples: located,
    scroll: sorted(scroll),
  }
}
