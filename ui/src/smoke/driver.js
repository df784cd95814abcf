// The smoke run's driver: the stages in order, one page image per page, and the end of the run
// with "done" and the report, or "failed" with the error and the report so far. The shell exits
// the process after the final call.
import { invoke } from '../shell.js'
import { createSmoke } from './kit.js'
import { stageAnalysis, stageEditor, stageFilters, stageRange } from './analysis.js'
import { stageDatabaseTransmit, stageRule } from './bus.js'
import { stagePlotWindow } from './plot.js'
import { stagePlans, stageProbe, stageSuite, stageTestCase } from './tests.js'
import { stageDual, stageMux } from './demos.js'
import { SIMULATION_EXAMPLES } from './simulation.js'
import { stagePcan } from './pcan.js'
import { stageAligned, stageDrift, stageMerge } from './library.js'
import { stageBenchmark } from './benchmark.js'
import { runBenchSmoke } from './bench.js'

// Every stage in the order of the run, with the flag that runs it (none: always) and, for a stage
// whose views or actions are not in the program yet, why it is left out. A stage with a `stand`
// runs that reduced form meanwhile.
export const STAGES = [
  { name: 'analysis', run: stageAnalysis },
  { name: 'editor', run: stageEditor },
  { name: 'filters', run: stageFilters },
  { name: 'range', run: stageRange },
  { name: 'database', run: stageDatabaseTransmit },
  { name: 'plot', run: stagePlotWindow },
  { name: 'rule', run: stageRule },
  { name: 'test', run: stageTestCase },
  { name: 'plans', run: stagePlans },
  { name: 'mux', run: stageMux },
  { name: 'dual', run: stageDual },
  ...SIMULATION_EXAMPLES.map((run) => ({ name: run.name, run })),
  { name: 'probe', run: stageProbe },
  { name: 'pcan', run: (ctx, flags) => stagePcan(ctx, { listen: flags.verifyListen }), when: 'verifyPcan' },
  { name: 'drift', run: stageDrift, when: 'bench' },
  { name: 'aligned', run: stageAligned },
  { name: 'merge', run: stageMerge },
  { name: 'suite', run: stageSuite },
  { name: 'benchmark', run: stageBenchmark, when: 'bench' },
  {
    name: 'bench',
    run: async (ctx) => {
      ctx.report.workbench = await runBenchSmoke(ctx.store)
    },
  },
]

// The stages a run with these flags goes through, each as the function it calls.
export function plannedStages(flags, stages = STAGES) {
  return stages
    .filter((s) => !s.when || flags[s.when])
    .map((s) => (s.later ? s.stand : s.run))
    .filter(Boolean)
}

const errorText = (e) => (typeof e === 'string' ? e : e instanceof Error ? `Error: ${e.message}` : String(e))

// `bench`, `verifyPcan`, `verifyListen` and `benchSmoke` are the flags of the `boot` reply; the
// root view may pass them as one record in place of `bench`.
export async function runSmoke(store, bench, verifyPcan, verifyListen, benchSmoke, stages = STAGES) {
  const flags =
    bench !== null && typeof bench === 'object'
      ? {
          bench: !!bench.bench,
          verifyPcan: !!bench.verifyPcan,
          verifyListen: !!bench.verifyListen,
          benchSmoke: !!bench.benchSmoke,
        }
      : { bench: !!bench, verifyPcan: !!verifyPcan, verifyListen: !!verifyListen, benchSmoke: !!benchSmoke }
  const ctx = createSmoke(store)
  try {
    if (flags.benchSmoke) {
      const routine = stages.find((s) => s.name === 'bench')
      if (routine && !routine.later) await routine.run(ctx, flags)
    } else {
      for (const stage of plannedStages(flags, stages)) await stage(ctx, flags)
    }
  } catch (e) {
    await invoke('verify', { name: 'failed', report: { error: errorText(e), result: ctx.report } })
    return
  }
  await invoke('verify', { name: 'done', report: ctx.report })
}
