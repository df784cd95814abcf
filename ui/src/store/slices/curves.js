// The signal curves: the plotted traces, the shown time window, the B cursor and the fixed axes.
// `chartRev` rises on every change that must redraw the curves.
import { computed } from 'vue'
import { clone, sameKey } from '../../helpers/records.js'

const MAX_TRACES = 32

export function fields() {
  return { traces: [], chartRev: 0, left: 0, right: 0, b: -1, separate: false, axes: [], full: false }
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

  return { duration, addCurve, zoom }
}
