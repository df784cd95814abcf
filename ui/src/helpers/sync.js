// The arithmetic of the multi-log comparison: the time mapping of a drift fit, the origins and
// the common range of each alignment mode, readings within the tolerance, the graph's scale and
// paths, zooming, and matching a stored comparison preset to the panel's logs. Plain functions;
// the failures are thrown texts.

export const LOG_COLORS = [
  '#49e8c5',
  '#ffb868',
  '#90bfff',
  '#d696ff',
  '#ff8084',
  '#b2db68',
  '#ef94c8',
  '#aacbd5',
]
export const MODES = Object.freeze([
  { mode: 'first', label: '首个有效样本' },
  { mode: 'anchor', label: '各日志已选帧 A' },
  { mode: 'clock', label: '日志时间轴' },
  { mode: 'auto', label: '自动校正漂移' },
])
export const SPEEDS = [0.1, 0.5, 1, 2, 5]
export const GRAPH_W = 1000
export const GRAPH_H = 200

const safe = Number.isSafeInteger

// A log's own time onto the reference clock, by its fit (none: unchanged).
export function toReference(fit, t) {
  if (!fit) return t
  return Math.round(fit.reference + fit.delta + (t - fit.source) * fit.scale)
}

// A reference time back onto a log's own clock.
export function fromReference(fit, T) {
  if (!fit) return T
  const t = Math.round(fit.source + (T - fit.reference - fit.delta) / fit.scale)
  if (!safe(t)) throw '时间范围超出安全精度'
  return t
}

const hasSamples = (s) => s && s.first !== null && s.first !== undefined

// Origins (µs) and the full aligned range [left, right] for the logs' source summaries.
//   logs: [{offset (ms)}], summaries: [{count, first, last, anchor}], fits: per log or null.
export function alignLogs({ mode, logs, summaries, fits = [] }) {
  for (const log of logs) if (!Number.isFinite(Number(log.offset))) throw '请输入有效的偏移量'
  let spans = summaries
  let base = 0
  let rule = mode
  if (mode === 'auto') {
    logs.forEach((_, i) => {
      if (i === 0) return
      const fit = fits[i]
      if (!fit || fit.error) throw `第 ${i + 1} 份日志 · ${fit?.error || '无校时结果'}。可切换到手动对齐`
    })
    base = hasSamples(summaries[0]) ? summaries[0].first : 0
    spans = summaries.map((s, i) => {
      if (!hasSamples(s)) return s
      const fit = i === 0 ? null : fits[i]
      return { ...s, first: toReference(fit, s.first) - base, last: toReference(fit, s.last) - base }
    })
    rule = 'clock'
  }
  if (
    rule === 'anchor' &&
    spans.some((s) => hasSamples(s) && (s.anchor === null || s.anchor === undefined))
  ) {
    throw '请先在各日志选中对齐帧，或改用首样本对齐'
  }
  const origins = spans.map((s, i) => {
    const start = rule === 'first' ? (s?.first ?? 0) : rule === 'anchor' ? (s?.anchor ?? 0) : 0
    const origin = start - Math.round(Number(logs[i].offset) * 1000)
    if (!safe(origin)) throw '偏移量过大'
    return origin
  })
  const shown = spans.map((s, i) =>
    hasSamples(s) ? { first: s.first - origins[i], last: s.last - origins[i] } : null,
  )
  const present = shown.filter(Boolean)
  if (present.length === 0) throw '缺少对比样本'
  const left = Math.min(...present.map((s) => s.first))
  const right = Math.max(left + 1, ...present.map((s) => s.last))
  const placed = origins.map((o) => o + base)
  const precise =
    safe(left) && safe(right) && safe(right - left) && placed.every((o) => safe(o + left) && safe(o + right))
  if (!precise) throw '时间范围超出精度，请改用首样本对齐'
  return { origins: placed, left, right }
}

// An aligned time of log i onto its own clock.
export function ownTime(aligned, origin, fit) {
  return fromReference(fit, aligned + origin)
}

// A time of log i's own clock as aligned time.
export function alignedTime(own, origin, fit) {
  return toReference(fit, own) - origin
}

export function toleranceUs(toleranceMs) {
  const t = Number(toleranceMs)
  return typeof toleranceMs !== 'boolean' && toleranceMs !== '' && Number.isFinite(t) && t >= 0 ? t * 1000 : 0
}

// The state of a reading at the cursor: 'none', 'gap', 'far' (outside the tolerance) or 'valid'.
export function readingState(hit, origin, fit, cursor, toleranceMs) {
  if (!hit) return 'none'
  if (hit.gap) return 'gap'
  return Math.abs(alignedTime(hit.us, origin, fit) - cursor) <= toleranceUs(toleranceMs) ? 'valid' : 'far'
}

// Seven significant digits.
export function valueText(v) {
  return String(Number(Number(v).toPrecision(7)))
}

// The value scale over all curves: [bottom, top].
export function graphScale(curves) {
  let lo = Infinity
  let hi = -Infinity
  for (const points of curves) {
    for (const p of points || []) {
      if (typeof p[1] !== 'number' || !Number.isFinite(p[1])) continue
      lo = Math.min(lo, p[1])
      hi = Math.max(hi, p[1])
    }
  }
  if (lo === Infinity) return [0, 1]
  if (lo === hi) return [lo - 1, hi + 1]
  return [lo, hi]
}

export const graphX = (t, start, length) => (GRAPH_W * (t - start)) / length
export const graphY = (v, [bottom, top]) => 190 - (180 * (v - bottom)) / (top - bottom)
const n2 = (x) => x.toFixed(2)

// The step line of one curve (points already in aligned time): horizontal, then vertical.
export function stepPath(points, start, length, scale) {
  let d = ''
  let y = null
  for (const p of points || []) {
    if (typeof p[1] !== 'number' || !Number.isFinite(p[1])) {
      y = null
      continue
    }
    const x = n2(graphX(p[0], start, length))
    const ny = n2(graphY(p[1], scale))
    if (y === null || p[3]) d += `M${x} ${ny}`
    else d += `H${x}V${ny}`
    y = ny
  }
  return d
}

// The window after zooming by a factor around the cursor, kept inside the full range.
export function zoomWindow({ window: [start, end], full: [left, right], cursor, factor }) {
  const length = Math.min(right - left, Math.max(1, Math.round((end - start) * factor)))
  const from = Math.min(right - length, Math.max(left, Math.floor(cursor - length / 2)))
  return [from, from + length]
}

// Matches a stored preset to the panel's log names: per panel log, the preset's log of that name.
export function matchPreset(preset, names) {
  const stored = (preset.logs || []).map((l) => l.name)
  const distinct = (list) => new Set(list).size === list.length
  if (stored.length !== names.length || stored[0] !== names[0] || !distinct(names) || !distinct(stored)) {
    throw '请选用预设中相同的基准和日志，日志名称不得重复'
  }
  for (const name of names) if (!stored.includes(name)) throw `缺少预设对应的日志 · ${name}`
  return names.map((name) => preset.logs.find((l) => l.name === name))
}

// Whether the window and cursor of a preset can be restored inside the full range.
export function restorable(preset, [left, right]) {
  const { left: a, right: b, cursor } = preset
  if (![a, b, cursor].every(safe)) return false
  return a >= left && b <= right && a < b && cursor >= a && cursor <= b
}

// The one-line fit summary "{} ppm · {} 点 · {} μs" and its hover text.
export function fitText(fit) {
  return `${Number(fit.ppm).toFixed(1)} ppm · ${fit.used} 点 · ${Number(fit.rms).toFixed(1)} μs`
}
export function fitTitle(fit) {
  return `匹配 ${fit.used}/${fit.matched} 组跳变，均方根残差 ${Number(fit.rms).toFixed(2)} μs`
}

// The report rows, one per log, of the comparison as it stands.
//   p: {logs, origins, fits, summaries, hits, ranges, cursor, b, mode, id, extended, signal, unit,
//       tolerance}
export function exportRows(p) {
  const reference = p.hits[0]
  const refState = readingState(reference, p.origins[0], p.fits[0], p.cursor, p.tolerance)
  return p.logs.map((log, i) => {
    const fit = p.fits[i] || null
    const hit = p.hits[i] || null
    const state = readingState(hit, p.origins[i], fit, p.cursor, p.tolerance)
    const aligned = hit ? alignedTime(hit.us, p.origins[i], fit) : null
    const valid = state === 'valid'
    const range = p.ranges[i] || null
    return {
      log: log.name,
      channel: Number(log.channel),
      offset_ms: Number(log.offset),
      mode: p.mode,
      id: p.id,
      extended: !!p.extended,
      signal: p.signal,
      unit: p.unit,
      tolerance_ms: Number(p.tolerance),
      cursor_us: p.cursor,
      b_us: p.b,
      origin_us: p.origins[i],
      ppm: fit ? fit.ppm : null,
      matched: fit ? fit.matched : null,
      used: fit ? fit.used : null,
      rms_us: fit ? fit.rms : null,
      samples: p.summaries[i]?.count ?? null,
      frame: hit && typeof hit.seq === 'number' ? hit.seq + 1 : null,
      original_us: hit ? hit.us : null,
      aligned_us: aligned,
      skew_us: aligned === null ? null : aligned - p.cursor,
      status: { gap: '采集缺口', far: '超出容差', valid: '有效' }[state] ?? '范围外或无样本',
      value: valid ? hit.value : null,
      delta: valid && refState === 'valid' ? hit.value - reference.value : null,
      count: range ? range.count : null,
      min: range ? range.min : null,
      max: range ? range.max : null,
      mean: range ? range.mean : null,
      partial: range ? !!range.partial : null,
    }
  })
}
