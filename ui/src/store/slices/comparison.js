// The multi-log comparison: one signal (or one payload byte) of one message in the current log and
// in the chosen project logs, on a common time axis, under one comparison job of the back-end
// identified by a random token. `overlay` holds the open comparison (its logs, its form and what
// the back-end answered) from `beginComparison` to `endComparison`. Counters drop the replies of
// superseded opens, reads and curve reads; an ended comparison ignores every late reply and closes
// a job that opened late.
import { computed } from 'vue'
import * as requests from '../requests.js'
import { defaultSignal } from '../../helpers/defaults.js'
import { clone, makeKey, randomToken, sameKey } from '../../helpers/records.js'
import { fileName, idText } from '../../helpers/format.js'
import { csvText } from '../../helpers/csv.js'
import {
  alignLogs,
  alignedTime,
  exportRows,
  matchPreset,
  ownTime,
  restorable,
  zoomWindow,
} from '../../helpers/sync.js'
import { MODAL, TAB } from '../../registry.js'

export function fields() {
  return { overlay: null }
}

function emptyResult() {
  return {
    opened: '',
    unit: '',
    summaries: [],
    origins: [],
    fits: [],
    full: [0, 1],
    window: [0, 1],
    cursor: 0,
    b: null,
    curves: [],
    hits: [],
    ranges: [],
    error: '',
    playing: false,
  }
}

const validId = (id) => /^(0x)?[0-9a-f]{1,8}$/i.test(String(id).trim())
const parsedId = (id) => parseInt(String(id).trim().replace(/^0x/i, ''), 16)

export function operations(s, ctx) {
  let gen = { open: 0, read: 0, graph: 0, play: 0 }

  const job = () => s.overlay
  // The comparison under `token` has ended (or another one began).
  const ended = (token) => s.overlay?.token !== token

  const comparisonKey = computed(() => {
    const o = s.overlay
    return o && validId(o.form.id)
      ? makeKey(parsedId(o.form.id), Number(o.logs[0].channel), o.form.extended)
      : null
  })
  const comparisonSignals = computed(() => {
    const key = comparisonKey.value
    const message = (s.db.messages || []).find((m) => key && sameKey(m.key, key))
    return message?.fields || []
  })
  const configText = () => {
    const { form, logs } = job()
    return JSON.stringify([form.id, form.extended, form.signal, form.byte, logs.map((l) => l.channel)])
  }
  const comparisonOpen = computed(
    () => !!s.overlay && s.overlay.result.opened !== '' && s.overlay.result.opened === configText(),
  )

  // A new comparison of the current log with the project logs at `indices`, keyed by the selected
  // frame's message (else the first message).
  function beginComparison(indices) {
    gen = { open: 0, read: 0, graph: 0, play: 0 }
    const startKey = s.detail ? s.detail.key : (s.db.messages?.[0]?.key ?? makeKey())
    const channel = startKey.channel
    s.overlay = {
      token: randomToken(),
      logs: [
        { index: null, name: s.assets.label || fileName(s.meta.source) || s.title, channel, offset: 0 },
        ...indices.map((i) => ({
          index: i,
          name: s.assets.logs?.[i]?.name ?? String(i),
          channel,
          offset: 0,
        })),
      ],
      form: {
        id: Number(startKey.id).toString(16).toUpperCase(),
        extended: !!startKey.extended,
        signal: '',
        byte: 0,
        mode: 'first',
        tolerance: 100,
        speed: 1,
        preset: '',
      },
      result: emptyResult(),
    }
  }

  // The job goes with the comparison.
  function endComparison() {
    const o = job()
    if (!o) return
    stopComparison()
    s.overlay = null
    requests.overlayClose({ token: o.token }).catch(() => {})
  }

  function stopComparison() {
    gen.play += 1
    if (s.overlay) s.overlay.result.playing = false
  }

  function clearResults(result) {
    result.curves = []
    result.hits = []
    result.ranges = []
  }

  // ---- opening
  async function openComparison() {
    if (s.importing) return
    stopComparison()
    const { token, logs, form, result } = job()
    result.opened = ''
    result.error = ''
    const channelsOk = logs.every(
      (l) => Number.isInteger(Number(l.channel)) && l.channel >= 1 && l.channel <= 256,
    )
    if (!validId(form.id) || !channelsOk) {
      result.error = '请核对十六进制 ID 和通道号'
      return
    }
    const byte = Number(form.byte)
    if (!form.signal && !(Number.isInteger(byte) && byte >= 0 && byte <= 63)) {
      result.error = '字节序号应为 0–63'
      return
    }
    const field = form.signal
      ? clone(comparisonSignals.value.find((f) => f.name === form.signal))
      : { ...defaultSignal(), name: `B${byte}`, start: byte * 8, bits: 8, unit: '' }
    if (!field) {
      result.error = '预设信号不存在，请检查 DBC'
      return
    }
    const trace = { key: clone(comparisonKey.value), field, temporary: !form.signal }
    const config = configText()
    const n = ++gen.open
    s.importPreview = null
    s.importing = true
    s.progress = 0
    let summaries
    try {
      summaries = await requests.overlayOpen({
        token,
        trace,
        sources: logs.map((l) => ({ index: l.index, channel: Number(l.channel) })),
        seq: s.detail?.seq ?? null,
      })
    } finally {
      s.importing = false
    }
    if (ended(token)) {
      // The job opened after the comparison ended: close it again, so that none stays open.
      requests.overlayClose({ token }).catch(() => {})
      return
    }
    if (n !== gen.open) return
    result.summaries = summaries || []
    result.opened = config
    result.unit = field.unit ?? ''
    clearResults(result)
    await alignComparison()
  }

  // ---- aligning
  async function alignComparison() {
    stopComparison()
    const { token, logs, form, result } = job()
    gen.read += 1
    gen.graph += 1
    const n = ++gen.open
    result.fits = []
    clearResults(result)
    result.error = ''
    try {
      let fits = []
      if (form.mode === 'auto') {
        fits = (await requests.overlayFit({ token })) || []
        if (ended(token) || n !== gen.open) return
      }
      const { origins, left, right } = alignLogs({ mode: form.mode, logs, summaries: result.summaries, fits })
      result.origins = origins
      result.fits = fits.map((f) => (f && typeof f.scale === 'number' ? f : null))
      result.full = [left, right]
      result.window = [left, right]
      result.b = null
      let cursor = 0
      if (form.mode === 'clock' && s.detail) cursor = alignedTime(s.detail.us, origins[0], null)
      result.cursor = Math.min(right, Math.max(left, cursor))
      await readComparison(true)
    } catch (e) {
      if (ended(token) || n !== gen.open) return
      result.error = String(e)
      clearResults(result)
    }
  }

  // ---- reading
  function windows({ logs, result }) {
    return logs.map((_, i) => {
      const fit = result.fits[i] || null
      const own = (t) => ownTime(t, result.origins[i], fit)
      return {
        from: own(result.window[0]),
        to: own(result.window[1]),
        cursor: own(result.cursor),
        b: result.b === null ? null : own(result.b),
        focus: i === 0 ? (s.detail?.seq ?? null) : null,
      }
    })
  }

  // The readings at the cursor and the A–B ranges; with `graph`, the curves of the window too.
  async function readComparison(graph = false) {
    if (!comparisonOpen.value) return
    const o = job()
    const { token, result } = o
    const n = ++gen.read
    const g = graph ? ++gen.graph : gen.graph
    const reply = await requests.overlayRead({ token, graph, windows: windows(o) })
    if (ended(token)) return
    if (graph && g === gen.graph) {
      result.curves = (reply || []).map((r, i) =>
        (r.points || []).map((p) => [
          alignedTime(p[0], result.origins[i], result.fits[i] || null),
          p[1],
          p[2],
          p[3],
        ]),
      )
    }
    if (n === gen.read) {
      result.hits = (reply || []).map((r) => r.hit ?? null)
      result.ranges = (reply || []).map((r) => r.range ?? null)
    }
  }

  function moveComparisonCursor(t) {
    stopComparison()
    const { result } = job()
    result.cursor = Math.min(result.window[1], Math.max(result.window[0], Math.round(t)))
    return readComparison()
  }

  function zoomComparison(factor) {
    stopComparison()
    const { result } = job()
    result.window = zoomWindow({ window: result.window, full: result.full, cursor: result.cursor, factor })
    result.cursor = Math.min(result.window[1], Math.max(result.window[0], result.cursor))
    return readComparison(true)
  }

  function pinComparisonB() {
    stopComparison()
    const { result } = job()
    result.b = result.b === null ? result.cursor : null
    return readComparison()
  }

  // ---- playing: the cursor runs through the window at the form's speed until stopped
  async function playComparison() {
    const { token, form, result } = job()
    if (result.playing) return stopComparison()
    const run = ++gen.play
    result.playing = true
    const [start, end] = result.window
    if (result.cursor >= end) result.cursor = start
    const from = result.cursor
    const t0 = performance.now()
    try {
      while (run === gen.play && !ended(token)) {
        result.cursor = Math.min(end, Math.round(from + (performance.now() - t0) * form.speed * 1000))
        await readComparison()
        if (result.cursor >= end) break
        await new Promise((r) => setTimeout(r, 40))
      }
    } finally {
      if (run === gen.play) result.playing = false
    }
  }

  // The analysis view at the sample read for log `i`: the current log's frame, or the other log
  // switched in at its frame (a missing one where `relocate` answers).
  async function jumpToSample(i, relocate) {
    const { token, logs, result } = job()
    const hit = result.hits[i]
    if (!hit || typeof hit.seq !== 'number') return
    if (logs[i].index === null) {
      await ctx.seek(hit.seq)
      s.modal = MODAL.none
      s.tab = TAB.analysis
      return
    }
    await ctx.logs('overlay_jump', logs[i].index, null, { token, seq: hit.seq }, relocate)
  }

  // ---- presets
  // The comparison as a stored preset named `name`.
  function comparisonPreset(name) {
    const { logs, form, result } = job()
    return {
      name,
      id: String(form.id).trim().replace(/^0x/i, '').toUpperCase(),
      ext: form.extended,
      signal: form.signal,
      byte: Number(form.byte),
      mode: form.mode,
      tolerance: Number(form.tolerance),
      left: result.window[0],
      right: result.window[1],
      cursor: result.cursor,
      b: result.b,
      logs: logs.map((l) => ({ name: l.name, channel: Number(l.channel), offset: Number(l.offset) })),
    }
  }

  // Opens the stored preset named in the form, with its window, cursor and B when they still fit.
  async function applyComparisonPreset() {
    stopComparison()
    const { logs, form, result } = job()
    const preset = (s.comparisons || []).find((c) => c.name === form.preset.trim())
    if (!preset) throw '请选择已有预设'
    const matched = matchPreset(
      preset,
      logs.map((l) => l.name),
    )
    form.id = preset.id
    form.extended = !!preset.ext
    form.byte = preset.byte
    form.mode = preset.mode
    form.tolerance = preset.tolerance
    logs.forEach((l, i) => {
      l.channel = matched[i].channel
      l.offset = matched[i].offset
    })
    if (preset.signal && !comparisonSignals.value.some((f) => f.name === preset.signal))
      throw '预设信号不存在，请检查 DBC'
    form.signal = preset.signal
    await openComparison()
    if (!comparisonOpen.value || result.error) return
    if (restorable(preset, result.full)) {
      result.window = [preset.left, preset.right]
      result.cursor = preset.cursor
      const b = preset.b
      result.b = Number.isSafeInteger(b) && b >= result.full[0] && b <= result.full[1] ? b : null
      await readComparison(true)
    }
  }

  // ---- exporting: `path` is the file, or a function that asks for it (null: nothing is written)
  async function exportComparison(kind, path) {
    stopComparison()
    const { token, logs, form, result } = job()
    const chosen = typeof path === 'function' ? await path() : path
    if (!chosen) return
    await readComparison()
    const rowsOut = exportRows({
      logs,
      origins: result.origins,
      fits: result.fits,
      summaries: result.summaries,
      hits: result.hits,
      ranges: result.ranges,
      cursor: result.cursor,
      b: result.b,
      mode: form.mode,
      id: comparisonKey.value ? idText(comparisonKey.value) : form.id,
      extended: form.extended,
      signal: form.signal || `B${form.byte}`,
      unit: result.unit,
      tolerance: form.tolerance,
    })
    await requests.overlayReport({
      token,
      path: chosen,
      report: {
        version: 1,
        created: new Date().toISOString(),
        comparison: comparisonPreset(form.preset.trim()),
        logs: rowsOut,
        fits: clone(result.fits),
      },
      csv: csvText(rowsOut),
    })
    ctx.notify(`已导出 · ${chosen}`)
  }

  return {
    comparisonKey,
    comparisonSignals,
    comparisonOpen,
    beginComparison,
    endComparison,
    stopComparison,
    openComparison,
    alignComparison,
    readComparison,
    moveComparisonCursor,
    zoomComparison,
    pinComparisonB,
    playComparison,
    jumpToSample,
    comparisonPreset,
    applyComparisonPreset,
    exportComparison,
  }
}
