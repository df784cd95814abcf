// The frame table and the selection: the filter and its presets, the page of rows shown, the
// selected frame with its signal draft, and the statistics of the traces at the cursor.
import { computed } from 'vue'
import * as requests from '../requests.js'
import { present } from '../requests.js'
import { payloadLength } from '../records.js'
import { clone, sameKey } from '../../helpers/records.js'
import { defaultSignal } from '../../helpers/defaults.js'
import { signalBits } from '../../helpers/signals.js'
import { ROW_MODE, defaultFilter, filterError, normaliseFilter } from '../../filter.js'

const PAGE_SIZE = 160

export function fields() {
  return {
    q: defaultFilter(),
    presets: [],
    advanced: false,
    comparisons: [],
    page: { start: 0, rows: [], pos: null, seq: null, count: 0, hits: 0 },
    detail: null,
    selection: defaultSignal(),
    index: -1,
    bank: 0,
    center: { row: 0, n: 0 },
    stats: [],
  }
}

export function operations(s, ctx) {
  const { gen } = ctx
  const cursor = computed(() => s.detail?.us ?? 0)
  const selectedMessage = computed(() =>
    s.detail ? ((s.db.messages || []).find((m) => sameKey(m.key, s.detail.key)) ?? null) : null,
  )

  async function loadRows(start = 0, focus = null, time = null) {
    if (filterError(s.q)) return
    const n = ++gen.page
    const w = gen.workspace
    // The filter goes with every page request, as a whole record even if a view left it partial.
    const reply = await requests.page({
      ...present({ start, size: PAGE_SIZE, focus, time, limit: s.frozen }),
      filter: normaliseFilter(s.q),
    })
    // Rows of a log being replaced meanwhile: selecting one would ask the new log for it.
    if (n !== gen.page || w !== gen.workspace) return
    s.page = reply
    if (!reply.count) {
      s.detail = null
      s.stats = []
      gen.detail += 1
      gen.stats += 1
      return
    }
    if ((focus !== null && focus !== undefined) || (time !== null && time !== undefined)) {
      s.center = { row: reply.pos ?? 0, n: s.center.n + 1 }
      const seq = reply.seq ?? reply.rows?.[0]?.seq
      if (seq !== null && seq !== undefined) await select(seq)
    }
  }

  async function select(seq) {
    const n = ++gen.detail
    const w = gen.workspace
    let reply
    try {
      reply = await requests.detail({ seq })
    } catch (e) {
      // A frame of a log replaced meanwhile is gone: the failure is as stale as a reply would be.
      if (n !== gen.detail || w !== gen.workspace) return
      throw e
    }
    if (n !== gen.detail || w !== gen.workspace) return
    s.detail = reply
    const message = selectedMessage.value
    const at = message ? (message.fields || []).findIndex((_, i) => reply.active?.[i]) : -1
    if (at >= 0) {
      pick(message.fields[at], at)
    } else {
      const draft = defaultSignal()
      if (reply.key?.id !== 385) {
        draft.name = `Signal_${Number(reply.key?.id ?? 0)
          .toString(16)
          .toUpperCase()}`
        draft.unit = ''
      }
      if (payloadLength(reply) < 2) draft.bits = 8
      pick(draft, -1)
    }
    await refreshStats()
  }

  async function seek(seq) {
    if (s.q.view === ROW_MODE.frames) {
      await loadRows(0, seq)
      if (s.detail?.seq === seq) return
    }
    s.q = defaultFilter()
    await loadRows(0, seq)
  }

  async function reset() {
    s.q = defaultFilter()
    await loadRows(0, s.detail?.seq ?? 0)
  }

  function pick(signal, index = -1) {
    s.selection = clone(signal)
    s.index = index
    s.bank = Math.floor((Number(signal.start) || 0) / 64)
  }

  async function refreshStats() {
    if (!s.detail) {
      s.stats = []
      return
    }
    const n = ++gen.stats
    const reply = await requests.stats({ seq: s.detail.seq, time: cursor.value, b: s.b >= 0 ? s.b : null })
    if (n === gen.stats) s.stats = reply || []
  }

  // ---- filter presets, saved with the project
  function applyPreset(index) {
    const preset = s.presets[index]
    if (!preset) return ''
    s.q = normaliseFilter(clone(preset.filter))
    return preset.name
  }

  function savePreset(name) {
    const trimmed = String(name ?? '').trim()
    const invalid = filterError(s.q)
    if (!trimmed || invalid) return
    const filter = normaliseFilter(clone(s.q))
    const at = s.presets.findIndex((p) => p.name === trimmed)
    if (at >= 0) {
      s.presets[at] = { name: trimmed, filter }
      ctx.notify(`已更新工程预设 · ${trimmed}`)
    } else {
      s.presets.push({ name: trimmed, filter })
    }
  }

  function deletePreset(name) {
    s.presets = s.presets.filter((p) => p.name !== name)
  }

  // ---- marks
  async function goToMark(mark) {
    ctx.freeze()
    s.playing = false
    const b = mark.cursor_b
    if (b !== null && b !== undefined && b >= 0) {
      s.b = b
      s.q = defaultFilter()
      s.left = 0
      s.right = 0
    }
    await loadRows(0, mark.anchor ?? null, mark.us)
  }

  // ---- bit masks and the A–B baseline
  async function maskSelection() {
    if (!s.detail) return
    await requests.mask({ key: clone(s.detail.key), bits: signalBits(s.selection) })
    s.q = { ...s.q, masked: true, view: ROW_MODE.changes }
    s.advanced = true
    await loadRows(0, s.detail.seq)
  }

  function span() {
    if (s.b < 0) throw '请在曲线上右键设置 B 游标'
    return {
      from: Math.min(s.b, cursor.value),
      to: Math.max(s.b, cursor.value),
      filter: normaliseFilter(s.q),
      limit: s.frozen,
    }
  }

  async function baseline() {
    await requests.baseline(span())
    s.q = { ...s.q, masked: true }
    await loadRows(0, s.detail?.seq ?? 0)
    ctx.notify('基线已建立，选择另一个 A–B 区间进行对比')
  }

  // The bits and lengths that changed against the baseline, as the back-end lists them.
  async function compareBits() {
    return (await requests.compareBits(span())) || []
  }

  async function clearMasks() {
    await requests.clearMasks()
    s.q = { ...s.q, masked: false }
    await loadRows(0, s.detail?.seq ?? 0)
  }

  return {
    cursor,
    selectedMessage,
    loadRows,
    select,
    seek,
    reset,
    pick,
    refreshStats,
    applyPreset,
    savePreset,
    deletePreset,
    goToMark,
    maskSelection,
    baseline,
    compareBits,
    clearMasks,
  }
}
