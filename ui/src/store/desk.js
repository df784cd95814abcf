// The one state store of the page (id `desk`). Views read and write its state directly and call
// its operations; only this store talks to the back-end, through `rpc`.
import { defineStore } from 'pinia'
import { computed, reactive, toRefs } from 'vue'
import { rpc } from './rpc.js'
import { clone, sameKey } from '../helpers/records.js'
import { defaultMotor, defaultSignal, defaultTemplate, defaultTiming, defaultWorkbench } from '../helpers/defaults.js'
import { defaultPlans, dualPlan, muxPlan } from '../helpers/plans.js'
import { fileName, idText } from '../helpers/format.js'
import { validAxis } from '../helpers/signals.js'
import { confirm, pickFile, pickSavePath } from '../dialogs.js'
import { defaultFilter, filterAdvanced, filterError, normaliseFilter } from '../filter.js'

const LOG_EXTENSIONS = ['asc', 'blf', 'log', 'candump', 'txt', 'trc', 'pcap']
const RELOCATE_EXTENSIONS = ['asc', 'blf', 'log', 'candump', 'txt']
const ROW_HEIGHTS = [24, 26, 30, 36]
const MAX_TRACES = 32
const PAGE_SIZE = 160

function emptyMeta() {
  return { count: 0, duration: 0, events: [], channels: [], source: '' }
}

function emptyDb() {
  return { messages: [], files: [], warnings: [], nodes: [], bindings: {}, catalogs: {} }
}

function defaultPort() {
  return {
    nominal_sample: 0, data_sample: 0, device_clock: false, mode: 'monitor', channel: 1, port: 0,
    rate: 500, data_rate: 2000, fd: false,
  }
}

function initialState() {
  return {
    // Workspace
    title: '电机台架', meta: emptyMeta(), assets: { label: '', logs: [] }, db: emptyDb(),
    missingSources: [], review: false, ready: false, importing: false, progress: 0,
    importPreview: null, smokeMode: false,
    // Frame table and selection
    q: defaultFilter(), presets: [], advanced: false, comparisons: [],
    page: { start: 0, rows: [], pos: null, seq: null, count: 0, hits: 0 },
    detail: null, selection: defaultSignal(), index: -1, bank: 0, center: { row: 0, n: 0 },
    stats: [],
    // Curves
    traces: [], chartRev: 0, left: 0, right: 0, b: -1, separate: false, axes: [], full: false,
    // Layout
    tab: 0, modal: '', height: 26, split: 54, sidebar: true, inspector: true, sidebarWidth: 0,
    inspectorWidth: 0, toast: '', warning: '',
    // Connection
    state: null, frozen: null, freezeAt: 0, playing: false, rate: 1, port: defaultPort(),
    targetPort: '', refreshes: 0, skipped: 0, stopVersion: 0, benchState: null,
    workbench: defaultWorkbench(), directory: '',
    // Transmit, simulation and tests
    templates: [], tx: defaultTemplate(), cfg: defaultMotor(), useMotor: true,
    timing: defaultTiming(), ruleSource: '', plans: defaultPlans(), planMode: false, planIndex: 0,
    stepIndex: 0, planReports: [], planReport: null, reports: [], report: null, running: false,
    testTime: 0, casePort: '', testTarget: 1500, deadline: 50, custom: 25, caseIndex: 0,
    suites: [], live: { token: '', index: 0, rows: [], events: 0 },
    // Database editing
    editing: null, draft: null, editIndex: -1, dbIndex: 0, dbRow: 0, draftFrame: '',
    dbcChannel: 1,
  }
}

function hasMessageField(db, channel, id, field, extended = false) {
  return (db?.messages || []).some((m) =>
    m.key && m.key.channel === channel && m.key.id === id && !!m.key.extended === extended &&
    (m.fields || []).some((f) => f.name === field))
}

function payloadLength(detail) {
  if (Array.isArray(detail?.frame?.data)) return detail.frame.data.length
  const text = String(detail?.data ?? '').replace(/\s+/g, '')
  return Math.floor(text.length / 2)
}

function randomToken() {
  if (globalThis.crypto?.randomUUID) return globalThis.crypto.randomUUID()
  const b = new Uint8Array(16)
  globalThis.crypto.getRandomValues(b)
  b[6] = (b[6] & 0x0f) | 0x40
  b[8] = (b[8] & 0x3f) | 0x80
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('')
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`
}

function errorText(e) {
  if (typeof e === 'string') return e
  if (e instanceof Error) return `Error: ${e.message}`
  return String(e)
}

// Leaves out keys whose value is undefined or null, for optional request fields.
function present(obj) {
  const out = {}
  for (const [k, v] of Object.entries(obj)) if (v !== undefined && v !== null) out[k] = v
  return out
}

export const useDesk = defineStore('desk', () => {
  const s = reactive(initialState())

  // Counters of superseded requests: a reply is dropped when its counter moved meanwhile.
  const gen = { workspace: 0, page: 0, detail: 0, stats: 0 }
  let pollInFlight = null
  let tickRunning = false
  let toastTimer = null
  const play = { pos: 0, clock: 0 }

  // ---- computed values
  const cursor = computed(() => s.detail?.us ?? 0)
  const selectedMessage = computed(() =>
    s.detail ? (s.db.messages || []).find((m) => sameKey(m.key, s.detail.key)) ?? null : null)
  const duration = computed(() => Math.max(1, s.frozen !== null ? s.freezeAt : s.meta.duration))
  const bus = computed(() => s.state?.bus ?? null)
  const mode = computed(() => bus.value?.mode ?? 'offline')
  const status = computed(() => {
    if (s.review) return '证据回看'
    switch (mode.value) {
      case 'virtual': return '虚拟总线'
      case 'monitor': return s.state?.pcan?.silent ? 'PCAN 静默监听' : '虚拟监听'
      case 'hardware': return '实时收发'
      default: return '离线日志'
    }
  })
  const active = computed(() => {
    let n = 0
    const b = bus.value
    if (b?.motor) n += 1
    if (s.running) n += 1
    for (const job of b?.jobs || []) if (job.active) n += 1
    const bench = s.benchState
    if (bench) {
      if (bench.replay?.active) n += 1
      if (bench.test?.status === 'running') n += 1
      n += Array.isArray(bench.nodes) ? bench.nodes.length : Number(bench.nodes) || 0
      if (bench.script) n += 1
      if (bench.diagnostic_active) n += 1
    }
    return n
  })
  const batch = computed(() => s.suites[s.suites.length - 1] ?? null)

  // ---- messages to the user
  function error(e) {
    s.warning = errorText(e)
  }

  async function run(task) {
    try {
      return await (typeof task === 'function' ? task() : task)
    } catch (e) {
      error(e)
      return undefined
    }
  }

  function notify(text) {
    s.toast = text
    if (toastTimer) clearTimeout(toastTimer)
    toastTimer = setTimeout(() => {
      s.toast = ''
      toastTimer = null
    }, 4500)
  }

  // ---- the ui snapshot that the project file keeps
  function ui() {
    return clone({
      workbench: s.workbench, seq: s.detail?.seq ?? 0, traces: s.traces, filter: s.q,
      presets: s.presets, comparisons: s.comparisons, timing: s.timing, config: s.cfg,
      useMotor: s.useMotor, templates: s.templates, b: s.b, separate: s.separate, axes: s.axes,
      left: s.left, right: s.right, height: s.height, directory: s.directory,
      caseIndex: s.caseIndex, plans: s.plans, planMode: s.planMode, planIndex: s.planIndex,
      stepIndex: s.stepIndex, sidebar: s.sidebar, inspector: s.inspector, split: s.split,
      sidebarWidth: s.sidebarWidth, inspectorWidth: s.inspectorWidth, port: s.port,
      target: s.testTarget, deadline: s.deadline, custom: s.custom,
    })
  }

  function resetUi() {
    return { ...ui(), seq: 0, b: -1, left: 0, right: 0, filter: defaultFilter() }
  }

  // ---- applying a workspace reply
  async function applyWorkspace(reply) {
    gen.workspace += 1
    gen.page += 1
    gen.detail += 1
    gen.stats += 1
    s.playing = false
    s.frozen = null
    s.review = !!reply.review
    s.targetPort = ''
    s.casePort = ''
    const snap = reply.ui && typeof reply.ui === 'object' ? reply.ui : {}
    const db = reply.db || emptyDb()

    if (!s.review) {
      s.workbench = { ...defaultWorkbench(), ...(snap.workbench || {}) }
      if (Array.isArray(snap.plans) && snap.plans.length > 0) s.plans = clone(snap.plans)
      else if (snap.dualDemo) s.plans = [dualPlan(), defaultPlans()[0]]
      else if (snap.muxDemo) s.plans = [muxPlan(), defaultPlans()[0]]
      else s.plans = defaultPlans()
      const noPlanHints = snap.plans === undefined && snap.dualDemo === undefined &&
        snap.muxDemo === undefined
      if (noPlanHints && !hasMessageField(db, 1, 385, 'MotorSpeed')) s.plans = [defaultPlans()[0]]
      s.planMode = !!snap.planMode
      s.planIndex = Number.isInteger(snap.planIndex) && s.plans[snap.planIndex] ? snap.planIndex : 0
      s.stepIndex = Number.isInteger(snap.stepIndex) ? snap.stepIndex : 0
    }

    s.stats = []
    s.db = db
    s.assets = reply.assets || { label: '', logs: [] }
    s.missingSources = Array.isArray(reply.missing) ? reply.missing : []
    s.meta = reply.meta || emptyMeta()
    s.title = reply.title ?? s.title

    s.q = normaliseFilter(snap.filter)
    s.presets = Array.isArray(snap.presets) ? snap.presets : []
    s.comparisons = Array.isArray(snap.comparisons) ? snap.comparisons : []
    s.timing = { ...defaultTiming(), ...(snap.timing || {}) }
    s.cfg = snap.config || defaultMotor()
    s.useMotor = typeof snap.useMotor === 'boolean' ? snap.useMotor
      : hasMessageField(db, 1, 384, 'TargetSpeed') && hasMessageField(db, 1, 385, 'MotorSpeed')
    s.traces = Array.isArray(snap.traces) ? snap.traces : []
    s.templates = Array.isArray(snap.templates) ? snap.templates
      : s.title === '电机台架' ? [defaultTemplate()] : []
    s.b = typeof snap.b === 'number' ? snap.b : -1
    s.left = typeof snap.left === 'number' ? snap.left : 0
    s.right = typeof snap.right === 'number' ? snap.right : 0
    s.separate = !!snap.separate
    s.axes = Array.isArray(snap.axes) ? snap.axes.filter(validAxis) : []
    const split = typeof snap.split === 'number' && Number.isFinite(snap.split) ? snap.split : 54
    s.split = Math.min(78, Math.max(22, split))
    s.sidebarWidth = typeof snap.sidebarWidth === 'number' ? snap.sidebarWidth : 0
    s.inspectorWidth = typeof snap.inspectorWidth === 'number' ? snap.inspectorWidth : 0
    s.sidebar = typeof snap.sidebar === 'boolean' ? snap.sidebar : true
    s.inspector = typeof snap.inspector === 'boolean' ? snap.inspector : true
    s.height = ROW_HEIGHTS.includes(snap.height) ? snap.height : 26
    s.directory = typeof snap.directory === 'string' ? snap.directory : ''
    s.caseIndex = Number.isInteger(snap.caseIndex) && snap.caseIndex >= 0 && snap.caseIndex <= 5
      ? snap.caseIndex : 0
    s.ruleSource = ''
    const port = snap.port && typeof snap.port === 'object' ? snap.port
      : { channel: 1, rate: 500, data_rate: 2000, fd: false }
    s.port = { nominal_sample: 0, data_sample: 0, device_clock: false, ...port, mode: 'monitor', port: 0 }
    s.tx = clone(s.templates[0] || defaultTemplate())
    s.testTarget = typeof snap.target === 'number' ? snap.target : 1500
    s.deadline = typeof snap.deadline === 'number' ? snap.deadline : 50
    s.custom = typeof snap.custom === 'number' ? snap.custom : 25

    s.dbIndex = 0
    s.dbRow = 0
    s.full = false
    s.detail = null
    s.advanced = filterAdvanced(s.q)

    const seq = Number.isInteger(snap.seq) && snap.seq > 0 ? snap.seq : 0
    // The workspace stands even when its rows cannot be loaded; that failure is a warning.
    const rows = loadRows(0, seq).catch(error)
    s.chartRev += 1
    s.ready = true
    await rows
  }

  // ---- workspace operations
  async function boot() {
    const reply = await rpc('boot', {})
    s.smokeMode = !!reply.smoke
    await applyWorkspace(reply)
    await poll().catch(error)
    return reply
  }

  async function load(kind, path) {
    if (s.review) throw '请先返回当前工程'
    if (mode.value !== 'offline' || s.running) throw '请先断开通道并结束测试'
    if (kind === 'import' && !path) path = await pickFile('CAN 日志', LOG_EXTENSIONS)
    else if (kind === 'open' && !path) path = await pickFile('Kelvoran 工程', ['kvp'])
    if ((kind === 'import' || kind === 'open') && !path) return
    s.importPreview = null
    s.importing = true
    s.progress = 0
    try {
      let reply
      try {
        reply = await rpc(kind, present({ path, ui: ui() }))
      } catch (e) {
        if (!String(e).includes('缺少日志')) throw e
        const relocate = await pickFile('重新定位缺失日志', RELOCATE_EXTENSIONS)
        if (!relocate) return
        reply = await rpc('open', { path, ui: ui(), relocate })
      }
      await applyWorkspace(reply)
      if (s.state?.pcan) await poll(true)
      if (s.missingSources.length > 0) {
        notify(`已使用工程内定义，${s.missingSources.length} 个 DBC 来源缺失，请在工程设置重新定位`)
      }
      s.refreshes = 0
      s.skipped = 0
      s.report = null
      s.planReport = null
      s.tab = 0
    } finally {
      s.importing = false
    }
  }

  async function logs(action, index, paths, extra) {
    if (s.importing || s.review || mode.value !== 'offline' || s.running) throw '请先断开通道并结束测试'
    const switching = action === 'logs_switch' || action === 'overlay_jump'
    let relocate = null
    if (switching && s.assets.logs?.[index]?.missing) {
      relocate = await pickFile('重新定位日志', RELOCATE_EXTENSIONS)
      if (!relocate) return
    }
    s.importing = true
    try {
      if (switching) {
        const reply = await rpc(action, { ...present({ index, ui: ui(), relocate }), ...(extra || {}) })
        await applyWorkspace(reply)
        if (extra) await seek(extra.seq)
        s.modal = ''
        s.tab = 0
      } else {
        s.assets = await rpc(action, present({ paths, index }))
      }
    } finally {
      s.importing = false
    }
  }

  async function saveProject(bundle = false, includeLogs, includeDb) {
    const invalid = filterError(s.q)
    if (invalid) throw invalid
    const path = await pickSavePath(`${s.title}${bundle ? '-便携' : '-工程'}`, 'kvp')
    if (!path) return
    const snapshot = { ...ui(), ...present({ includeLogs, includeDb }) }
    s.title = await rpc('save', { path, ui: snapshot, bundle: !!bundle })
    notify(`已保存 · ${path}`)
  }

  async function exportFile(kind) {
    const name = kind === 'dbc' ? 'motor_draft' : kind === 'json' ? 'report' : 'capture'
    const path = await pickSavePath(name, kind)
    if (!path) return
    if (kind === 'dbc') {
      const channel = s.db.messages?.[s.dbIndex]?.key?.channel ?? 1
      const warnings = s.db.warnings || []
      if (warnings.length > 0 && !(await confirm(['以下属性将不保留', ...warnings].join('\n')))) return
      await rpc('save_dbc', { path, channel })
    } else if (kind === 'json') {
      await rpc('report', { index: s.report?.index, path })
    } else {
      const arg = { path }
      if (s.b >= 0) {
        arg.from = Math.min(s.b, cursor.value)
        arg.to = Math.max(s.b, cursor.value)
      }
      await rpc('export', arg)
    }
    notify(`已导出 · ${fileName(path)}`)
  }

  async function relocateDb(old) {
    const path = await pickFile('重新定位 DBC，仅更新来源', ['dbc'])
    if (!path) return
    const reply = await rpc('relocate_db', { old, path })
    s.db = reply.db
    s.missingSources = reply.missing || []
    notify('已绑定来源，保留工程内定义。请保存工程')
  }

  async function importDb() {
    const path = await pickFile('CAN 数据库', ['dbc'])
    if (!path) return
    let reply = await rpc('dbc', { path, channel: s.dbcChannel })
    if (reply && Array.isArray(reply.conflicts)) {
      const replace = await confirm(
        `与现有定义冲突，是否替换？取消将保留原定义。\n${reply.conflicts.join('、')}`)
      reply = await rpc('dbc', { path, channel: s.dbcChannel, replace })
    }
    await replaceDefinitions(reply.db)
    notify(`已加载 ${fileName(path)}`)
  }

  async function replaceDefinitions(db) {
    s.db = db
    s.dbIndex = 0
    s.dbRow = 0
    s.traces = s.traces.flatMap((t) => {
      if (t.temporary) return [t]
      const message = (db.messages || []).find((m) => sameKey(m.key, t.key))
      const field = message?.fields?.find((f) => f.name === t.field.name)
      return field ? [{ ...t, field: clone(field) }] : []
    })
    s.chartRev += 1
    s.modal = ''
    await loadRows(0, s.detail?.seq ?? 0)
  }

  async function captureBench() {
    await applyWorkspace(await rpc('bench_capture', { ui: ui() }))
    s.tab = 0
  }

  async function reviewResult(response) {
    if (!s.report || s.review || s.running) return
    await applyWorkspace(await rpc('review', { index: s.report.index, response, ui: ui() }))
    s.tab = 0
  }

  async function reviewPlan(row, link) {
    if (!s.planReport || s.review || s.running) return
    await applyWorkspace(await rpc('review_plan', { row, link, index: s.planReport.index, ui: ui() }))
    s.tab = 0
  }

  async function back() {
    await applyWorkspace(await rpc('back', {}))
    s.tab = 3
  }

  // ---- frames and signals
  async function loadRows(start = 0, focus = null, time = null) {
    if (filterError(s.q)) return
    const n = ++gen.page
    // The filter goes with every page request, as a whole record even if a view left it partial.
    const reply = await rpc('page', {
      ...present({ start, size: PAGE_SIZE, focus, time, limit: s.frozen }), filter: normaliseFilter(s.q),
    })
    if (n !== gen.page) return
    s.page = reply
    if (!reply.count) {
      s.detail = null
      s.stats = []
      gen.detail += 1
      gen.stats += 1
      return
    }
    if (focus !== null && focus !== undefined || time !== null && time !== undefined) {
      s.center = { row: reply.pos ?? 0, n: s.center.n + 1 }
      const seq = reply.seq ?? reply.rows?.[0]?.seq
      if (seq !== null && seq !== undefined) await select(seq)
    }
  }

  async function select(seq) {
    const n = ++gen.detail
    const reply = await rpc('detail', { seq })
    if (n !== gen.detail) return
    s.detail = reply
    const message = selectedMessage.value
    const at = message ? (message.fields || []).findIndex((_, i) => reply.active?.[i]) : -1
    if (at >= 0) {
      pick(message.fields[at], at)
    } else {
      const draft = defaultSignal()
      if (reply.key?.id !== 385) {
        draft.name = `Signal_${Number(reply.key?.id ?? 0).toString(16).toUpperCase()}`
        draft.unit = ''
      }
      if (payloadLength(reply) < 2) draft.bits = 8
      pick(draft, -1)
    }
    await refreshStats()
  }

  async function seek(seq) {
    if (s.q.view === 0) {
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
    const reply = await rpc('stats', { seq: s.detail.seq, time: cursor.value, b: s.b >= 0 ? s.b : null })
    if (n === gen.stats) s.stats = reply || []
  }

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
    const left = Math.floor(cursor.value - width / 2)
    s.left = Math.min(Math.max(0, left), d - width)
    s.right = s.left + width
  }

  function edit(message, index, field) {
    if (s.review) throw '回看只读'
    let m = message || selectedMessage.value
    if (!m && s.detail) {
      m = {
        key: clone(s.detail.key), name: `Msg_${Number(s.detail.key.id).toString(16).toUpperCase()}`,
        fields: [], len: payloadLength(s.detail), sender: 'Vector__XXX',
      }
    }
    if (!m) return
    s.editing = clone(m)
    s.editIndex = index ?? s.index
    s.draft = clone(field || s.editing.fields?.[s.editIndex] || s.selection)
    draftNameBefore = s.draft?.name ?? ''
    s.draftFrame = s.detail && sameKey(s.detail.key, m.key) ? s.detail.data
      : Array(m.len || 0).fill('00').join(' ')
    s.modal = 'signal'
  }
  let draftNameBefore = ''

  async function define(message, update) {
    s.db = await rpc('define', { message, update: !!update })
    s.dbIndex = Math.max(0, (s.db.messages || []).findIndex((m) => sameKey(m.key, message.key)))
    s.modal = ''
    await loadRows(0, s.detail?.seq ?? 0)
  }

  // ---- connection and actions
  function applyStatus(reply) {
    const oldMode = mode.value
    s.state = reply.state ?? null
    const newMode = mode.value
    const modeChanged = oldMode !== newMode
    if (modeChanged) {
      s.targetPort = ''
      if (newMode === 'offline') {
        s.frozen = null
        s.port = { ...s.port, mode: 'monitor', port: 0, fd: false, channel: 1 }
      }
    }
    const meta = reply.meta || emptyMeta()
    const newData = meta.count !== s.meta.count ||
      (meta.events?.length ?? 0) !== (s.meta.events?.length ?? 0)
    s.meta = meta
    if (newData && s.frozen !== null) s.skipped += 1
    if ((newData || modeChanged) && s.frozen === null) {
      s.chartRev += 1
      if (!(oldMode === 'offline' && newMode === 'offline')) {
        s.refreshes += 1
        loadRows(0, null, meta.duration).catch(error)
      }
    }
  }

  async function statusRequest() {
    const w = gen.workspace
    const reply = await rpc('status', {})
    if (w !== gen.workspace) return
    applyStatus(reply)
  }

  // Single flight: callers join the request in flight; `force` waits for it, then runs anew.
  async function poll(force = false) {
    if (pollInFlight && !force) return pollInFlight
    if (pollInFlight) await pollInFlight.catch(() => {})
    if (pollInFlight && !force) return pollInFlight
    const p = statusRequest().finally(() => {
      if (pollInFlight === p) pollInFlight = null
    })
    pollInFlight = p
    return p
  }

  async function connect(port, allowActive = false) {
    const reply = await rpc('connect', {
      port, generation: s.state?.generation, allowActive, ui: resetUi(),
      previous: { seq: s.detail?.seq ?? 0, b: s.b, left: s.left, right: s.right, filter: clone(s.q) },
    })
    const tx = s.tx
    await applyWorkspace(reply)
    s.tx = tx
    s.refreshes = 0
    s.skipped = 0
    s.port = { nominal_sample: 0, data_sample: 0, device_clock: false, ...port }
    await poll(true)
  }

  async function virtual() {
    if (mode.value === 'virtual') return
    if (mode.value !== 'offline') throw '请先断开当前设备'
    await connect({ mode: 'virtual', channel: 1, port: 0, rate: 500, data_rate: 2000, fd: true })
  }

  async function action(name, arg = {}) {
    if (name === 'stop') {
      s.stopVersion += 1
      s.targetPort = ''
    }
    const reply = await rpc(name, { ...arg, generation: s.state?.generation })
    await poll(true)
    return reply
  }

  async function toggleRecord() {
    if (s.state?.recording) {
      const before = s.state.path
      await action('record', {})
      const st = s.state || {}
      if (!st.synced || st.failed || st.writeError) throw `记录不完整 · ${st.writeError || '写入失败'}`
      notify(`记录已同步 · ${st.path || before}`)
      return
    }
    const dir = s.directory.replace(/[\\/]+$/, '')
    const path = await pickSavePath(`${dir ? `${dir}/` : ''}Kelvoran_${Date.now()}`, 'asc')
    if (!path) return
    await action('record', { path })
  }

  function playback() {
    if (mode.value !== 'offline') {
      if (s.frozen === null) {
        s.freezeAt = s.meta.duration
        s.frozen = s.meta.count
      } else {
        s.frozen = null
        s.left = 0
        s.right = 0
        loadRows(0, null, duration.value).catch(error)
        s.chartRev += 1
      }
      return
    }
    if (!s.page.count) return
    s.playing = !s.playing
    if (s.playing) {
      play.pos = cursor.value >= duration.value ? 0 : cursor.value
      play.clock = performance.now()
      if (s.q.view === 1) s.q.view = 0
    }
  }

  function copy() {
    const d = s.detail
    if (!d || d.error || s.review) return
    s.tx = {
      ...defaultTemplate(), name: `Copy_${idText(d.key)}`, key: clone(d.key), data: d.data,
      remote: d.remote ?? null, fd: !!d.fd, count: 1,
    }
    s.targetPort = ''
    s.tab = 1
  }

  // ---- tests and suites
  function beginSuite(kind, planned) {
    s.suites.push({ kind, planned, indices: [] })
  }

  function finishSuite() {
    const last = batch.value
    if (last && last.indices.length === 0) s.suites.pop()
    s.running = false
    s.casePort = ''
  }

  function beginCase() {
    s.testTime = 0
    s.live = { token: randomToken(), index: 0, rows: [], events: 0 }
    return s.live.token
  }

  function stepProgress(event) {
    if (!s.running || !event || event.token !== s.live.token) return
    s.live.events += 1
    s.testTime = Math.max(s.testTime, Number(event.time) || 0)
    s.live.index = event.index
    if (batch.value?.kind === 'plan') {
      s.stepIndex = event.index
      if (event.row) s.live.rows[event.index] = event.row
    }
  }

  async function openSuite(path) {
    const reply = await rpc('open_suite', { path })
    for (const record of reply.records || []) {
      if (reply.kind === 'plan') s.planReports.push(record)
      else s.reports.push(record)
    }
    s.suites.push({ kind: reply.kind, planned: reply.planned, indices: (reply.records || []).map((r) => r.index) })
  }

  // ---- the 90 ms tick
  async function tick() {
    if (tickRunning) {
      if (mode.value !== 'offline') s.skipped += 1
      return
    }
    tickRunning = true
    try {
      if (s.importing || s.running) {
        const hb = await rpc('heartbeat', {})
        s.progress = hb.progress
        if (s.importing) s.importPreview = hb.preview ?? null
        if (s.running) s.testTime = Math.max(s.testTime, Number(hb.time) || 0)
      }
      if (mode.value !== 'offline') await poll()
      if (s.playing) {
        const now = performance.now()
        const pos = Math.min(duration.value, Math.round(play.pos + (now - play.clock) * s.rate * 1000))
        play.clock = now
        play.pos = pos
        await loadRows(0, null, pos)
        if (pos >= duration.value) s.playing = false
      }
    } finally {
      tickRunning = false
    }
  }

  return {
    ...toRefs(s),
    cursor, selectedMessage, duration, bus, mode, status, active, batch,
    run, error, notify, ui, resetUi, applyWorkspace,
    boot, load, logs, saveProject, exportFile, relocateDb, importDb, replaceDefinitions,
    captureBench, reviewResult, reviewPlan, back,
    loadRows, select, seek, reset, pick, refreshStats, addCurve, zoom, edit, define,
    poll, connect, virtual, action, toggleRecord, playback, copy,
    beginSuite, finishSuite, beginCase, stepProgress, openSuite, tick,
  }
})
