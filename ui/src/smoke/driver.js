// The smoke run's driver: the stages in order, one page image per page, and the end of the run
// with "done" and the report, or "failed" with the error and the report so far. The shell exits
// the process after the final call.
import { invoke } from '../shell.js'
import { createSmoke } from './kit.js'
import { stageAnalysis, stageEditor, stageFilters } from './analysis.js'
import { stagePlotWindow } from './plot.js'
import { stageDual, stageMux } from './demos.js'
import { stageAligned, stageMerge } from './library.js'

// The stages whose back-end actions answer today. The interval mark (`mark`), the live bus
// (`connect`, `simulate`, `status`), the plan runs (`run_plan`) and the suites join when those
// actions land.
const STAGES = [
  stageAnalysis,
  stageEditor,
  stageFilters,
  (ctx) => stagePlotWindow(ctx, { live: false }),
  (ctx) => stageMux(ctx, { plan: false }),
  (ctx) => stageDual(ctx, { plan: false }),
  stageAligned,
  stageMerge,
]

const errorText = (e) => (typeof e === 'string' ? e : e instanceof Error ? `Error: ${e.message}` : String(e))

export async function runSmoke(store) {
  const ctx = createSmoke(store)
  try {
    for (const stage of STAGES) await stage(ctx)
  } catch (e) {
    await invoke('verify', { name: 'failed', report: { error: errorText(e), result: ctx.report } })
    return
  }
  await invoke('verify', { name: 'done', report: ctx.report })
}
