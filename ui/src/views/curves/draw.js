// Draws the curve view into 2D canvas contexts, in CSS pixels (the caller scales for the device
// pixel ratio), in two layers: the base (grid, marks, tracks and traces), which changes with the
// points, the window, the tracks and the axes, and the overlay (the A–B span, the cursor lines
// with their labels, the time labels that those leave clear, and the readings), which the cursor,
// B, the hover line and the readings change. A redraw for an overlay change copies the base and
// draws only the overlay.
import { secondsText, signalColor } from '../../helpers/format.js'
import {
  inTrack,
  labelBox,
  labelClear,
  layoutTracks,
  plotBox,
  segments,
  timeGrid,
  timeX,
  valueLabel,
  valueY,
} from './plot.js'

const MONO = '12px Consolas, "DejaVu Sans Mono", monospace'
const HINT_FONT = '14px "Microsoft YaHei UI", "Noto Sans CJK SC", sans-serif'

// The base layer. view: {width, height, from, to, traces, points, separate, axes, marks}; the
// points are plain arrays (not reactive proxies: they are read hundreds of thousands of times).
// Returns the layout that the overlay, the range editor and the click handling reuse.
export function drawBase(g, view) {
  const { width, height, traces, points } = view
  const box = plotBox(width, height)
  const from = view.from
  const span = Math.max(1, view.to - from)
  const to = from + span
  const x = (us) => timeX(box, from, span, us)
  const inside = (us) => us >= from && us <= to

  g.clearRect(0, 0, width, height)
  g.font = MONO
  g.textBaseline = 'middle'

  // Time grid: the lines here, the labels with the cursors' in the overlay.
  // A label at the plot's right end stays on the canvas.
  const grid = timeGrid(from, to, box.x1 - box.x0).map((tick) => {
    const line = Math.round(x(tick.t)) + 0.5
    const w = g.measureText(tick.label).width
    return { ...tick, line, x: Math.min(line, width - w / 2 - 2), width: w }
  })
  g.strokeStyle = '#3a4755'
  g.lineWidth = 1
  g.setLineDash([2, 3])
  for (const tick of grid) {
    g.beginPath()
    g.moveTo(tick.line, box.y0)
    g.lineTo(tick.line, box.y1)
    g.stroke()
  }
  g.setLineDash([])

  // Marks: shaded spans and amber flags.
  for (const m of view.marks || []) {
    const hasB = m.cursor_b !== null && m.cursor_b !== undefined && m.cursor_b >= 0
    const end = hasB ? m.cursor_b : typeof m.end === 'number' && m.end >= 0 ? m.end : null
    if (end !== null) {
      const a = Math.max(box.x0, Math.min(x(m.us), x(end)))
      const b = Math.min(box.x1, Math.max(x(m.us), x(end)))
      if (b > a) {
        g.fillStyle = hasB ? '#49e8c518' : '#f7757b27'
        g.fillRect(a, box.y0, b - a, box.y1 - box.y0)
      }
    }
    if (inside(m.us)) {
      const px = x(m.us)
      g.fillStyle = '#ffc458'
      g.beginPath()
      g.moveTo(px, box.y0 - 14)
      g.lineTo(px + 8, box.y0 - 10)
      g.lineTo(px, box.y0 - 6)
      g.closePath()
      g.fill()
      g.fillRect(px - 0.5, box.y0 - 14, 1, 14)
    }
  }

  // Tracks: grid, labels, unit.
  const tracks = layoutTracks({ traces, points, separate: view.separate, axes: view.axes, box })
  g.textAlign = 'right'
  for (const track of tracks) {
    for (let k = 0; k <= track.intervals; k++) {
      const v = track.bottom + ((track.top - track.bottom) * k) / track.intervals
      const py = Math.round(valueY(track, v)) + 0.5
      g.strokeStyle = '#2a3542'
      g.beginPath()
      g.moveTo(box.x0, py)
      g.lineTo(box.x1, py)
      g.stroke()
      g.fillStyle = '#8195aa'
      g.fillText(valueLabel(v), 49, py)
    }
    if (track.unit) {
      g.textAlign = 'left'
      g.fillText(track.unit, box.x0 + 4, track.y0 + 8)
      g.textAlign = 'right'
    }
  }

  // Traces, clipped to their track.
  g.lineJoin = 'round'
  g.lineCap = 'round'
  for (const track of tracks) {
    g.save()
    g.beginPath()
    g.rect(box.x0, track.y0, box.x1 - box.x0, track.y1 - track.y0)
    g.clip()
    for (const line of track.lines) {
      const trace = traces[line]
      const name = trace.field?.name ?? ''
      g.strokeStyle = signalColor(name)
      g.lineWidth = 1.9
      g.setLineDash(name === 'TargetSpeed' ? [7, 4] : [])
      for (const seg of segments(points[line])) {
        g.beginPath()
        seg.forEach((p, i) => {
          const px = x(p[0])
          const py = valueY(track, p[1])
          if (i === 0) g.moveTo(px, py)
          else g.lineTo(px, py)
        })
        if (seg.length === 1) g.lineTo(x(seg[0][0]) + 0.5, valueY(track, seg[0][1]))
        g.stroke()
      }
    }
    g.restore()
  }
  g.setLineDash([])

  if (traces.length === 0) {
    g.font = HINT_FONT
    g.textAlign = 'center'
    g.fillStyle = '#8195aa'
    g.fillText('在位矩阵拖选信号后，点击「加入曲线」', (box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2)
    g.font = MONO
  }
  return { box, tracks, from, span, width, height, traces, grid }
}

// The overlay layer over a drawn base. view: {cursor, b, hover, readings}.
export function drawOverlay(g, layout, view) {
  const { box, tracks, from, span, traces, grid } = layout
  const to = from + span
  const x = (us) => timeX(box, from, span, us)
  const inside = (us) => us >= from && us <= to
  g.font = MONO
  g.textBaseline = 'middle'

  // The A–B span, then the cursor lines with their labels.
  const hasB = view.b >= 0
  if (hasB) {
    const a = Math.max(box.x0, Math.min(x(view.cursor), x(view.b)))
    const b = Math.min(box.x1, Math.max(x(view.cursor), x(view.b)))
    if (b > a) {
      g.fillStyle = '#7da4ff0e'
      g.fillRect(a, box.y0, b - a, box.y1 - box.y0)
    }
  }
  const lines = [{ us: view.cursor, color: '#e1edf5', name: 'A' }]
  if (hasB) lines.push({ us: view.b, color: '#ffca67', name: 'B' })
  if (view.hover !== null && view.hover !== undefined)
    lines.push({ us: view.hover, color: '#869bb3', name: '' })
  g.setLineDash([4, 3])
  for (const l of lines) {
    if (!inside(l.us)) continue
    const px = Math.round(x(l.us)) + 0.5
    g.strokeStyle = l.color
    g.beginPath()
    g.moveTo(px, box.y0)
    g.lineTo(px, box.y1)
    g.stroke()
  }
  g.setLineDash([])
  g.textAlign = 'center'
  const labels = lines
    .filter((l) => inside(l.us))
    .map((l) => {
      const text = `${l.name ? `${l.name} ` : ''}${secondsText(l.us)} s`
      return { ...l, text, ...labelBox(x(l.us), g.measureText(text).width + 14, box) }
    })
  // The time labels that no cursor label covers.
  g.fillStyle = '#8195aa'
  for (const tick of grid || []) {
    if (labelClear(tick.x, tick.width, labels)) g.fillText(tick.label, tick.x, box.y1 + 12)
  }
  for (const l of labels) {
    g.fillStyle = '#22303e'
    g.fillRect(l.left, box.y1 + 2, l.right - l.left, 22)
    g.fillStyle = l.color
    g.fillText(l.text, (l.left + l.right) / 2, box.y1 + 13)
  }

  // Readings at the cursor.
  ;(view.readings || []).forEach((r, line) => {
    if (!r || r.stale || typeof r.value !== 'number' || !inside(r.time)) return
    const track = tracks.find((t) => t.lines.includes(line))
    if (!track || !inTrack(track, r.value)) return
    g.beginPath()
    g.arc(x(r.time), valueY(track, r.value), 4, 0, Math.PI * 2)
    g.fillStyle = signalColor(traces[line]?.field?.name ?? '')
    g.fill()
    g.lineWidth = 1.5
    g.strokeStyle = '#ffffff'
    g.stroke()
  })
}
