import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useDesk } from '../src/store/desk.js'
import { deliver } from '../src/shell.js'
import { deferred, installFake } from './fake.js'

const flush = () => new Promise((r) => setTimeout(r, 0))
const key = { id: 385, channel: 1, extended: false }
const trace = (name, temporary = false) => ({ key, field: { name, unit: 'rpm' }, temporary })
const pageReply = { start: 0, rows: [], pos: 0, seq: 4, count: 10, hits: 10 }
const detailReply = { seq: 4, us: 4000, key, data: '00', active: [] }

beforeEach(() => setActivePinia(createPinia()))

describe('plot inputs', () => {
  it('inputs made against an older revision are ignored, except stop', async () => {
    const fake = installFake({ stop: null, status: { state: null, meta: { count: 0, events: [] } } })
    const s = useDesk()
    s.traces = [trace('A')]
    s.chartRev = 5
    const old = { value: 0.5, line: 0, focus: null, axis: null, revision: 4 }
    for (const action of ['zoom', 'separate', 'remove', 'cursor', 'search'])
      await s.applyPlotInput({ ...old, action })
    expect([s.left, s.right, s.separate, s.traces.length, s.b, s.q.query]).toEqual([0, 0, false, 1, -1, ''])
    await s.applyPlotInput({ ...old, action: 'stop' })
    expect(fake.names()).toContain('stop')
  })

  it('fixes and frees an axis; an invalid range is not applied', async () => {
    installFake({})
    const s = useDesk()
    const input = (value, axis) => s.applyPlotInput({ action: 'axis', value, line: -1, axis, revision: 0 })
    await input(1, { unit: 'rpm', min: 5, max: 1 })
    expect(s.axes).toEqual([])
    await input(1, { unit: 'rpm', min: -500, max: 3500 })
    await input(1, { unit: null, min: 0, max: 1 })
    await input(1, { unit: 'rpm', min: 0, max: 4000 })
    expect(s.axes).toEqual([
      { unit: null, min: 0, max: 1 },
      { unit: 'rpm', min: 0, max: 4000 },
    ])
    await input(0, { unit: 'rpm' })
    expect(s.axes).toEqual([{ unit: null, min: 0, max: 1 }])
  })

  it('search puts the signal, or a temporary trace identifier, into the query', async () => {
    installFake({})
    const s = useDesk()
    s.traces = [trace('MotorSpeed'), trace('Bits_0_8', true)]
    s.tab = 4
    await s.applyPlotInput({ action: 'search', line: 0, revision: 0 })
    expect([s.q.query, s.tab]).toEqual(['MotorSpeed', 0])
    await s.applyPlotInput({ action: 'search', line: 1, revision: 0 })
    expect(s.q.query).toBe('181')
    await s.applyPlotInput({ action: 'remove', line: 0, revision: 0 })
    expect([s.traces.length, s.chartRev]).toEqual([1, 1])
  })

  it('placing B on a live bus freezes the display; clearing it does not', async () => {
    installFake({ stats: [] })
    const s = useDesk()
    s.state = { bus: { mode: 'virtual' } }
    s.meta = { count: 50, duration: 9000, events: [], channels: [], source: '' }
    await s.applyPlotInput({ action: 'cursor', value: -1, revision: 0 })
    expect(s.frozen).toBe(null)
    await s.applyPlotInput({ action: 'cursor', value: 3000, revision: 0 })
    expect([s.b, s.frozen, s.freezeAt]).toEqual([3000, 50, 9000])
  })

  it('a nearest reply after the revision changed does not seek', async () => {
    const near = deferred()
    const fake = installFake({ nearest: () => near.promise, page: pageReply, detail: detailReply, stats: [] })
    const s = useDesk()
    s.traces = [trace('A')]
    const done = s.applyPlotInput({ action: 'select', value: 4000, line: 0, focus: 4, revision: 0 })
    await flush()
    expect(fake.of('nearest')[0].args.arg).toEqual({ line: 0, time: 4000, focus: 4 })
    s.chartRev += 1
    near.resolve(4)
    await done
    expect(fake.of('page')).toHaveLength(0)
    await s.applyPlotInput({ action: 'select', value: 4000, line: -1, revision: 1 })
    expect(fake.of('page')[0].args.arg.time).toBe(4000)
  })
})

describe('the plot window link', () => {
  it('the main window answers plot-ready with the snapshot first, then every change', async () => {
    const fake = installFake({ emit: null })
    const s = useDesk()
    const stop = s.linkPlot(false)
    s.traces = [trace('A')]
    await flush()
    expect(fake.of('emit')).toHaveLength(0) // nothing goes out while the plot window is closed
    s.full = true
    deliver('plot-ready', null)
    await flush()
    expect([s.plotOpen, s.full]).toEqual([true, false])
    const sent = fake.of('emit')
    expect(sent[0].args).toMatchObject({ event: 'plot-data', target: 'plot' })
    expect(sent[0].args.payload.traces).toHaveLength(1)
    s.b = 700
    await flush()
    expect(fake.of('emit').at(-1).args.payload.b).toBe(700)
    deliver('plot-rendered', s.chartRev)
    expect(s.plotDrawn).toBe(s.chartRev)
    deliver('plot-closed', null)
    expect([s.plotOpen, s.plotDrawn]).toEqual([false, -1])
    stop()
  })

  it('inputs from the plot window are applied by the main window', async () => {
    installFake({ emit: null })
    const s = useDesk()
    s.linkPlot(false)
    deliver('plot-input', { action: 'separate', value: 0, line: -1, revision: 0 })
    await flush()
    expect(s.separate).toBe(true)
  })

  it('the plot window copies snapshots, reports itself and sends its inputs', async () => {
    const fake = installFake({ emit: null, stats: [] })
    const s = useDesk()
    s.linkPlot(true)
    await flush()
    expect(fake.of('emit')[0].args).toMatchObject({ event: 'plot-ready', target: 'main' })
    deliver('plot-data', {
      meta: { count: 3, duration: 100, events: [], channels: [1], source: '' },
      detail: detailReply,
      traces: [trace('A')],
      chartRev: 7,
      b: -1,
      left: 0,
      right: 0,
      separate: true,
      axes: [],
      frozen: null,
      freezeAt: 100,
    })
    await flush()
    expect([s.ready, s.chartRev, s.separate, s.traces.length]).toEqual([true, 7, true, 1])
    expect(fake.names()).toContain('stats')
    await s.plotInput({ action: 'zoom', value: 0.6, line: -1, revision: 7 })
    expect(fake.of('emit').at(-1).args).toMatchObject({
      event: 'plot-input',
      target: 'main',
      payload: { action: 'zoom' },
    })
    expect(s.left).toBe(0) // the plot window never changes curve state itself
  })
})
