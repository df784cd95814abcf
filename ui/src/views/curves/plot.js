// The arithmetic of the curve view: plot geometry, "nice" steps, the time grid, the tracks with
// their ranges, line segments, pointer to time and the point under a click. Plain functions of
// their arguments, no DOM; the canvas drawing uses them.

export const PLOT_LEFT = 58
export const PLOT_RIGHT = 24
export const PLOT_TOP = 22
export const PLOT_BOTTOM = 36
const TRACK_GAP = 18
const GRID_ROW_PX = 35
const TIME_LABEL_PX = 84

export function plotBox(width, height) {
  return {
    x0: PLOT_LEFT,
    x1: Math.max(PLOT_LEFT + 1, width - PLOT_RIGHT),
    y0: PLOT_TOP,
    y1: Math.max(PLOT_TOP + 1, height - PLOT_BOTTOM),
  }
}

// The first of 1, 2, 2.5, 5, 10 times the power of ten of v that is at least 0.998 v.
export function niceStep(v) {
  const span = Math.abs(v) > 0 && Number.isFinite(v) ? Math.abs(v) : 1
  const power = 10 ** Math.floor(Math.log10(span))
  for (const m of [1, 2, 2.5, 5, 10]) if (m * power >= 0.998 * span) return m * power
  return 10 * power
}

// The time grid's step for a span (µs) drawn over a plot width (px). The labels show whole
// microseconds, so the step is one too: at least 1 µs, and the one fractional nice step above
// that, 2.5 µs, becomes 5 µs; no two labels then read alike.
export function timeStep(span, plotWidth) {
  const step = niceStep(span / Math.max(2, Math.round(plotWidth / TIME_LABEL_PX)))
  if (step <= 1) return 1
  return Number.isInteger(step) ? step : niceStep(Math.ceil(step))
}

// The grid times: every multiple of the step inside [from, to].
export function timeTicks(from, to, step) {
  const out = []
  for (let t = Math.ceil(from / step) * step; t <= to && out.length < 1000; t += step) out.push(t)
  return out
}

// Seconds with at most six decimals, for the time grid's labels.
export function tickLabel(us) {
  return `${Number((us / 1e6).toFixed(6))}s`
}

// The time grid of a window [from, to] (µs) over a plot width: each line's time and label.
export function timeGrid(from, to, plotWidth) {
  return timeTicks(from, to, timeStep(to - from, plotWidth)).map((t) => ({ t, label: tickLabel(t) }))
}

// A cursor's label box below the plot: `width` px wide, centred on the cursor's x but kept inside
// the plot's width; left and right edges in px.
export function labelBox(x, width, box) {
  const centre = Math.min(box.x1 - width / 2, Math.max(box.x0 + width / 2, x))
  return { left: centre - width / 2, right: centre + width / 2 }
}

// Whether a time label centred on x, `width` px wide, keeps a small gap to every cursor box: the
// time labels that would be covered by a box are left out.
export const LABEL_GAP = 4
export function labelClear(x, width, boxes) {
  return boxes.every((b) => x + width / 2 + LABEL_GAP <= b.left || x - width / 2 - LABEL_GAP >= b.right)
}

export const isValue = (v) => typeof v === 'number' && Number.isFinite(v)

// The line segments of a trace: a point with the break flag, or one after a value that is not a
// finite number, starts a new segment; such values are left out.
export function segments(points) {
  const out = []
  let current = null
  for (const p of points || []) {
    if (!isValue(p[1])) {
      current = null
      continue
    }
    if (!current || p[3]) {
      current = []
      out.push(current)
    }
    current.push(p)
  }
  return out
}

// Four significant digits, as the value labels show them.
export function valueLabel(v) {
  if (v === 0) return '0'
  return String(Number(v.toPrecision(4)))
}

// The tracks: one shared track, or one per distinct unit in the traces' order. Each track has its
// unit, the indices of its traces, its range (bottom, top, step, intervals) and its pixel rows.
//   points: per trace the `series` points; axes: fixed ranges {unit, min, max}.
export function layoutTracks({ traces, points, separate, axes, box }) {
  const groups = []
  traces.forEach((t, i) => {
    const unit = separate ? (t.field?.unit ?? '') : null
    let g = groups.find((x) => x.unit === unit)
    if (!g) groups.push((g = { unit, lines: [] }))
    g.lines.push(i)
  })
  if (groups.length === 0) groups.push({ unit: null, lines: [] })
  const height = box.y1 - box.y0
  const share = height / groups.length
  return groups.map((g, k) => {
    let lo = 0
    let hi = 0
    for (const i of g.lines) {
      for (const p of points[i] || []) {
        if (!isValue(p[1])) continue
        if (p[1] < lo) lo = p[1]
        if (p[1] > hi) hi = p[1]
      }
    }
    const fixed = (axes || []).find((a) => (a.unit ?? null) === (g.unit ?? null))
    const span = (fixed ? fixed.max - fixed.min : hi - lo) || 1
    const step = niceStep(span / 4)
    const bottom = fixed ? fixed.min : Math.floor(lo / step) * step
    const top = fixed ? fixed.max : Math.max(step, Math.ceil((1.05 * hi) / step) * step)
    const y0 = box.y0 + k * share
    const y1 = y0 + share - (k === groups.length - 1 ? 1 : TRACK_GAP)
    const intervals = Math.max(
      1,
      Math.min(Math.round((top - bottom) / step), Math.floor((y1 - y0) / GRID_ROW_PX)),
    )
    return { unit: g.unit, lines: g.lines, bottom, top, step, intervals, y0, y1, fixed: !!fixed }
  })
}

export function valueY(track, v) {
  const range = track.top - track.bottom || 1
  return track.y1 - ((v - track.bottom) / range) * (track.y1 - track.y0)
}

export function inTrack(track, v) {
  return isValue(v) && v >= track.bottom && v <= track.top
}

export function timeX(box, from, span, us) {
  return box.x0 + ((us - from) / span) * (box.x1 - box.x0)
}

// The time under the pointer: the clamped share of the plot width, of the span.
export function pointerTime(x, width, from, span) {
  const share = Math.min(1, Math.max(0, (x - PLOT_LEFT) / Math.max(1, width - PLOT_LEFT - PLOT_RIGHT)))
  return from + Math.round(share * span)
}

// What a click at (x, y) selects: the nearest drawn point (horizontal plus vertical pixel
// distance) among those inside their track's range. Within 2 px horizontally it gives that
// point's time and frame; otherwise the pointer's time with that point's trace, or line -1.
export function clickTarget({ x, y, width, from, span, box, tracks, points }) {
  let best = null
  for (const track of tracks) {
    for (const line of track.lines) {
      for (const p of points[line] || []) {
        if (!inTrack(track, p[1])) continue
        const dx = Math.abs(timeX(box, from, span, p[0]) - x)
        const d = dx + Math.abs(valueY(track, p[1]) - y)
        if (!best || d < best.d) best = { d, dx, line, point: p }
      }
    }
  }
  const time = pointerTime(x, width, from, span)
  if (!best) return { time, line: -1, focus: null }
  if (best.dx <= 2) return { time: best.point[0], line: best.line, focus: best.point[2] ?? null }
  return { time, line: best.line, focus: null }
}
