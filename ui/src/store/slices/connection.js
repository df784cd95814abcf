// The connection to the bus: the last status, the freeze of a live display, offline playback, the
// connection settings being edited with the port scan, the bench's status, settings and actions,
// the actions that change the bus, the wire history of a virtual channel, and the 90 ms tick that
// drives progress, the status poll and playback.
import { computed } from 'vue'
import * as requests from '../requests.js'
import { named } from '../requests.js'
import { defaultPort, emptyMeta, portTiming } from '../records.js'
import { defaultWorkbench } from '../../helpers/defaults.js'
import { clone } from '../../helpers/records.js'
import { ROW_MODE } from '../../filter.js'

export function fields() {
  return {
    state: null,
    frozen: null,
    freezeAt: 0,
    playing: false,
    rate: 1,
    port: defaultPort(),
    targetPort: '',
    refreshes: 0,
    skipped: 0,
    // Frames the live log had dropped from its front when the frame indices held here were taken.
    liveDropped: 0,
    stopVersion: 0,
    benchState: null,
    workbench: defaultWorkbench(),
    directory: '',
  }
}

export function operations(s, ctx) {
  const { gen } = ctx
  let pollInFlight = null
  let tickRunning = false
  const play = { pos: 0, clock: 0 }

  const bus = computed(() => s.state?.bus ?? null)
  const mode = computed(() => bus.value?.mode ?? 'offline')
  const status = computed(() => {
    if (s.review) return '证据回看'
    switch (mode.value) {
      case 'virtual':
        return '虚拟总线'
      case 'monitor':
        return s.state?.pcan?.silent ? 'PCAN 静默监听' : '虚拟监听'
      case 'hardware':
        return '实时收发'
      default:
        return '离线日志'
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

  // The live log keeps its newest frames: after a drop of d frames, frame i is frame i - d. The
  // frozen count and the selection move with their frames; a selected frame that was dropped is
  // gone. Answers how many frames were dropped since the last status (0 for a new capture).
  function followDrops(dropped) {
    const d = dropped - s.liveDropped
    s.liveDropped = dropped
    if (d <= 0) return 0
    if (s.frozen !== null) s.frozen = Math.max(0, s.frozen - d)
    if (s.detail) s.detail = s.detail.seq >= d ? { ...s.detail, seq: s.detail.seq - d } : null
    return d
  }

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
    const moved = followDrops(Number(meta.dropped) || 0)
    const newData = meta.count !== s.meta.count || (meta.events?.length ?? 0) !== (s.meta.events?.length ?? 0)
    s.meta = meta
    if (newData && s.frozen !== null) s.skipped += 1
    if ((newData || modeChanged) && s.frozen === null) {
      s.chartRev += 1
      if (!(oldMode === 'offline' && newMode === 'offline')) {
        s.refreshes += 1
        ctx.loadRows(0, null, meta.duration).catch(ctx.error)
      }
    } else if (moved && s.frozen !== null) {
      // A frozen table stays on its frames, now at lower indices.
      ctx.loadRows(Math.max(0, (s.page.start ?? 0) - moved), s.detail?.seq ?? null).catch(ctx.error)
    }
  }

  async function statusRequest() {
    const w = gen.workspace
    const reply = await requests.status()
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
    const arg = {
      port,
      generation: s.state?.generation,
      allowActive,
      ui: ctx.resetUi(),
      previous: { seq: s.detail?.seq ?? 0, b: s.b, left: s.left, right: s.right, filter: clone(s.q) },
    }
    const tx = s.tx
    await ctx.replaceWorkspace(() => requests.connect(arg))
    s.tx = tx
    s.refreshes = 0
    s.skipped = 0
    s.liveDropped = 0
    s.port = { ...portTiming(), ...port }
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
    const reply = await named(requests.busActions, name)({ ...arg, generation: s.state?.generation })
    await poll(true)
    return reply
  }

  // The system's devices and ports.
  const scanPorts = () => requests.scan()
  // The recent transmission attempts of a virtual channel, bit by bit.
  const wireHistory = (channel) => requests.wireHistory({ channel })
  // Any `bench_` action of the hardware bench by its back-end name.
  const bench = (name, arg = {}) => requests.bench(name, arg)

  // Stops a running recording, else starts one into `path`: the file, or a function that asks for
  // it (null: nothing starts).
  async function toggleRecord(path) {
    if (s.state?.recording) {
      const before = s.state.path
      await action('record', {})
      const st = s.state || {}
      if (!st.synced || st.failed || st.writeError) throw `记录不完整 · ${st.writeError || '写入失败'}`
      ctx.notify(`记录已同步 · ${st.path || before}`)
      return
    }
    const chosen = typeof path === 'function' ? await path() : path
    if (!chosen) return
    await action('record', { path: chosen })
  }

  // Freezes a live display (nothing offline or when frozen already).
  function freeze() {
    if (mode.value === 'offline' || s.frozen !== null) return
    s.freezeAt = s.meta.duration
    s.frozen = s.meta.count
  }

  function playback() {
    const { cursor, duration } = ctx
    if (mode.value !== 'offline') {
      if (s.frozen === null) {
        freeze()
      } else {
        s.frozen = null
        s.left = 0
        s.right = 0
        ctx.loadRows(0, null, duration.value).catch(ctx.error)
        s.chartRev += 1
      }
      return
    }
    if (!s.page.count) return
    s.playing = !s.playing
    if (s.playing) {
      play.pos = cursor.value >= duration.value ? 0 : cursor.value
      play.clock = performance.now()
      if (s.q.view === ROW_MODE.messages) s.q.view = ROW_MODE.frames
    }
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
        const hb = await requests.heartbeat()
        s.progress = hb.progress
        if (s.importing) s.importPreview = hb.preview ?? null
        if (s.running) s.testTime = Math.max(s.testTime, Number(hb.time) || 0)
      }
      if (mode.value !== 'offline') await poll()
      if (s.playing) {
        const { duration } = ctx
        const now = performance.now()
        const pos = Math.min(duration.value, Math.round(play.pos + (now - play.clock) * s.rate * 1000))
        play.clock = now
        play.pos = pos
        await ctx.loadRows(0, null, pos)
        if (pos >= duration.value) s.playing = false
      }
    } finally {
      tickRunning = false
    }
  }

  return {
    bus,
    mode,
    status,
    active,
    poll,
    connect,
    virtual,
    action,
    scanPorts,
    wireHistory,
    bench,
    toggleRecord,
    freeze,
    playback,
    tick,
  }
}
