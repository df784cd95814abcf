// The smoke driver against a fake store and shell: the one failure report {error, result}, the
// page entries and captures, and which stages the boot flags select.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { installFake } from './fake.js'
import { plannedStages, runSmoke, STAGES } from '../src/smoke/driver.js'

// Runs the promise to its end on fake timers.
async function settle(promise) {
  let done = false
  promise.finally(() => (done = true)).catch(() => {})
  while (!done) await vi.advanceTimersByTimeAsync(50)
  return promise
}

const fakeStore = () => reactive({ tab: 0, warning: '' })
const verifies = (fake) => fake.of('verify').map((c) => c.args)
const stage = (name, run, extra = {}) => ({ name, run, ...extra })
const capture = (tab, page) => (ctx) => ctx.checkPage(tab, page)

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('the end of a run', () => {
  it('captures each page with its entry and ends with "done" and the report', async () => {
    const fake = installFake()
    const store = fakeStore()
    document.body.innerHTML = '<table></table><table></table>'
    const stages = [
      stage('a', capture(4, 'database')),
      stage('b', (ctx) => {
        ctx.report.rule = 'x'
      }),
    ]
    await settle(runSmoke(store, false, false, false, false, stages))
    expect(store.tab).toBe(4)
    expect(verifies(fake)).toEqual([
      { name: 'database', report: {} },
      {
        name: 'done',
        report: { database: { size: [window.innerWidth, window.innerHeight], tables: 2 }, rule: 'x' },
      },
    ])
  })

  it.each([
    { what: 'a failed check', fail: () => Promise.reject('filter'), error: 'filter' },
    {
      what: 'a thrown error object',
      fail: () => Promise.reject(new Error('broken')),
      error: 'Error: broken',
    },
    { what: 'a missing page element', fail: (ctx) => ctx.el('.runPlan'), error: '缺少页面元素 · .runPlan' },
  ])('ends with "failed", {error, result} and nothing after it on $what', async ({ fail, error }) => {
    const fake = installFake()
    const later = vi.fn()
    const stages = [
      stage('a', (ctx) => {
        ctx.report.muxSwitch = 'Channel 3 / Load 50 %'
      }),
      stage('b', fail),
      stage('c', later),
    ]
    await settle(runSmoke(fakeStore(), false, false, false, false, stages))
    expect(later).not.toHaveBeenCalled()
    expect(verifies(fake)).toEqual([
      { name: 'failed', report: { error, result: { muxSwitch: 'Channel 3 / Load 50 %' } } },
    ])
  })

  it('fails with the warning a view shows while a page is captured, before the image', async () => {
    const fake = installFake()
    const store = fakeStore()
    const stages = [stage('a', capture(0, 'analysis')), stage('b', capture(2, 'nodes'))]
    const run = runSmoke(store, false, false, false, false, stages)
    await vi.advanceTimersByTimeAsync(500)
    store.warning = '未定位到 MCU 规则'
    await settle(run)
    const [first, last] = verifies(fake)
    expect(first.name).toBe('analysis')
    expect(last).toEqual({
      name: 'failed',
      report: { error: '未定位到 MCU 规则', result: { analysis: expect.any(Object) } },
    })
  })

  it('fails with the shell text when a page image cannot be written', async () => {
    const fake = installFake({
      verify: (args) => {
        if (args.name === 'editor') throw '页面图像超时'
        return null
      },
    })
    const stages = [stage('a', capture(0, 'editor'))]
    await settle(runSmoke(fakeStore(), false, false, false, false, stages))
    expect(verifies(fake).at(-1)).toEqual({
      name: 'failed',
      report: { error: '页面图像超时', result: { editor: expect.any(Object) } },
    })
  })
})

describe('the stages the boot flags select', () => {
  const names = (flags, stages) => {
    const runs = plannedStages(flags, stages)
    return stages.filter((s) => runs.includes(s.later ? s.stand : s.run)).map((s) => s.name)
  }

  it('leaves the benchmark stages out without million.asc and the PCAN pages without the variable', () => {
    const none = names({ bench: false, verifyPcan: false }, STAGES)
    expect(none).not.toContain('drift')
    expect(none).not.toContain('benchmark')
    expect(none).not.toContain('pcan')
    const all = names({ bench: true, verifyPcan: true }, STAGES)
    expect(all).toEqual(expect.arrayContaining(['drift', 'benchmark', 'pcan']))
  })

  it('runs the reduced form of a stage whose views are not in the program yet, or skips it', () => {
    const full = vi.fn()
    const stand = vi.fn()
    const stages = [stage('a', full, { later: 'why', stand }), stage('b', vi.fn(), { later: 'why' })]
    expect(plannedStages({}, stages)).toEqual([stand])
  })

  it('with --bench-smoke runs only the bench routine: the report holds only `workbench`', async () => {
    const fake = installFake()
    const other = vi.fn()
    const stages = [
      stage('analysis', other),
      stage('bench', async (ctx) => {
        ctx.report.workbench = { channels: 2 }
      }),
    ]
    // The root view passes the flags as one record.
    await settle(
      runSmoke(fakeStore(), { benchSmoke: true, bench: true }, undefined, undefined, undefined, stages),
    )
    expect(other).not.toHaveBeenCalled()
    expect(verifies(fake)).toEqual([{ name: 'done', report: { workbench: { channels: 2 } } }])
  })
})
