// The signal curves: the plotted traces, the shown time window, the B cursor and the fixed axes.
// `chartRev` rises on every change that must redraw the curves. The main window owns this state;
// the plot window gets it as snapshots ("plot-data") and sends every input back ("plot-input").
import { computed, watch } from 'vue'
import * as requests from '../requests.js'
import { clone, sameKey } from '../../helpers/records.js'
import { validAxis } from '../../helpers/signals.js'
import { emit, invoke, listen } from '../../shell.js'
import { TAB } from '../../registry.js'

const MAX_TRACES = 32

// The keys of the plot snapshot, copied into the plot window's store as they come.
const SNAPSHOT_FIELDS = [
  'meta',
  'detail',
  'traces',
  'chartRev',
  'b',
  'left',
  'right',
  'separate',
  'axes',
  'frozen',
]

export function fields() {
  return {
    traces: [],
    chartRev: 0,
    left: 0,
    right: 0,
    b: -1,
    separate: false,
    axes: [],
    full: false,
    // This page is the plot window.
    isPlot: false,
    // Main window: the plot window is open, and the revision it last reported as drawn.
    plotOpen: false,
    plotDrawn: -1,
  }
}

export function operations(s, ctx) {
  // The log's length; while a live display is frozen, its length at the moment of freezing.
  const duration = computed(() => Math.max(1, s.frozen !== null ? s.freezeAt : s.meta.duration))

  function addCurve(trace) {
    if (!trace) {
      if (!s.detail) return
      trace = { key: clone(s.detail.key), field: clone(s.selection), temporary: s.index < 0 }
    }
    const at = s.traces.findIndex((t) => sameKey(t.key, trace.key) && t.field?.name === trace.field?.name)
    if (at >= 0) {
      s.traces[at] = trace
    } else {
      if (s.traces.length >= MAX_TRACES) throw '最多显示 32 条曲线'
      s.traces.push(trace)
    }
    s.chartRev += 1
  }

  // The points of `arg.traces` over a window, thinned to the plot's width.
  const readSeries = (arg) => requests.series(arg)

  function removeCurve(index) {
    if (index < 0 || index >= s.traces.length) return
    s.traces.splice(index, 1)
    s.chartRev += 1
  }

  function zoom(factor) {
    if (factor === 0) {
      s.left = 0
      s.right = 0
      return
    }
    const d = duration.value
    const current = (s.right || d) - s.left
    const width = Math.min(d, Math.max(1, Math.round(current * factor)))
    const left = Math.floor(ctx.cursor.value - width / 2)
    s.left = Math.min(Math.max(0, left), d - width)
    s.right = s.left + width
  }

  // ---- plot inputs: {action, value, line, focus, axis, revision}

  // Where a curve view's input goes: applied here in the main window, sent from the plot window.
  async function plotInput(input) {
    if (s.isPlot) return emit('plot-input', input, 'main')
    return applyPlotInput(input)
  }

  async function applyPlotInput(input) {
    const { action, value } = input
    if (action === 'stop') return ctx.action('stop')
    if (input.revision !== s.chartRev) return
    const trace = s.traces[input.line]
    switch (action) {
      case 'axis': {
        const axis = input.axis || {}
        const unit = axis.unit ?? null
        if (value && !validAxis(axis)) return
        s.axes = s.axes.filter((a) => (a.unit ?? null) !== unit)
        if (value) s.axes.push({ unit, min: axis.min, max: axis.max })
        return
      }
      case 'zoom':
        return zoom(value)
      case 'separate':
        s.separate = !s.separate
        return
      case 'search':
        if (!trace) return
        s.q = {
          ...s.q,
          query: trace.temporary ? Number(trace.key.id).toString(16).toLowerCase() : trace.field.name,
        }
        s.tab = TAB.analysis
        return
      case 'remove':
        return removeCurve(input.line)
      case 'cursor':
      case 'select':
        break
      default:
        return
    }
    if (value >= 0) ctx.freeze()
    s.playing = false
    if (action === 'cursor') {
      s.b = value
      return ctx.refreshStats()
    }
    s.tab = TAB.analysis
    if (input.line === -1 || input.line === undefined || input.line === null) {
      return ctx.loadRows(0, null, value)
    }
    const revision = s.chartRev
    const seq = await requests.nearest({ line: input.line, time: value, focus: input.focus ?? null })
    if (typeof seq === 'number' && revision === s.chartRev) await ctx.seek(seq)
  }

  // ---- the window link

  function plotSnapshot() {
    const out = {}
    for (const key of SNAPSHOT_FIELDS) out[key] = s[key]
    out.freezeAt = duration.value
    return clone(out)
  }

  function sendPlotData() {
    return emit('plot-data', plotSnapshot(), 'plot').catch(ctx.error)
  }

  // The plot window reports each drawing of fetched points with the revision drawn.
  function plotRendered(revision) {
    return emit('plot-rendered', revision, 'main')
  }

  // Opens the plot window when it is not open, closes it when it is.
  function togglePlotWindow() {
    return invoke('plot_window')
  }

  // Sets up this page's side of the link; returns the function that ends it.
  function linkPlot(isPlot) {
    s.isPlot = !!isPlot
    if (s.isPlot) {
      const stop = listen('plot-data', (snap) => {
        for (const key of SNAPSHOT_FIELDS) if (Object.hasOwn(snap, key)) s[key] = snap[key]
        // The main window's duration, which the plot window's own follows while frozen.
        s.freezeAt = snap.freezeAt
        s.ready = true
        ctx.run(ctx.refreshStats)
      })
      emit('plot-ready', null, 'main').catch(ctx.error)
      return stop
    }
    const stops = [
      listen('plot-ready', () => {
        s.full = false
        s.plotOpen = true
        // The snapshot goes out first: one sent before the plot window listened was lost.
        sendPlotData()
      }),
      listen('plot-rendered', (revision) => {
        s.plotDrawn = Number(revision)
      }),
      listen('plot-input', (input) => ctx.run(() => applyPlotInput(input))),
      listen('plot-closed', () => {
        s.plotOpen = false
        s.plotDrawn = -1
      }),
    ]
    const unwatch = watch(
      () => (s.plotOpen ? JSON.stringify(plotSnapshot()) : ''),
      (text) => {
        if (text) sendPlotData()
      },
    )
    return () => {
      for (const stop of stops) stop()
      unwatch()
    }
  }

  return {
    duration,
    addCurve,
    readSeries,
    removeCurve,
    zoom,
    plotInput,
    applyPlotInput,
    plotSnapshot,
    plotRendered,
    togglePlotWindow,
    linkPlot,
  }
}
