// The front-end benchmark's measuring script, injected by kv_bench_ui into window `main` through
// the shell's KELVORAN_SHELL_TEST hook, after a first line that sets window.__KV_BENCH__ =
// {mode: "table" | "curve", log: <path>}. Before the page's `boot` it imports the log; then it
// drives the page as the smoke run's benchmark stage does, reads the performance measures that
// the views record ("kv-rows" around drawing table rows, "kv-draw" around drawing curves), and
// prints one line "KVBENCH <json>" before closing the window.
;(() => {
  const cfg = window.__KV_BENCH__
  const handler = window.webkit.messageHandlers.kv
  const send = handler.postMessage.bind(handler)
  const call = (cmd, args = {}) => send(JSON.stringify({ cmd, args })).then((t) => JSON.parse(t))
  const rpc = (action, arg = {}) => call('rpc', { action, arg })
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
  const frame = () => new Promise((r) => requestAnimationFrame(r))
  const now = () => performance.now()

  const traffic = { pageInFlight: 0, pageMaxInFlight: 0, pages: 0, series: [] }
  let importMs = null
  let started = false

  handler.postMessage = async (text) => {
    const m = JSON.parse(text)
    if (m.cmd === 'window_show' && !started) {
      started = true
      setTimeout(() => run().catch((e) => finish({ error: String(e && e.stack ? e.stack : e) })), 300)
    }
    if (m.cmd !== 'rpc') return send(text)
    const action = m.args.action
    if (action === 'boot') {
      const t0 = now()
      const imported = await rpc('import', { path: cfg.log })
      if (imported.error) return JSON.stringify({ error: `import: ${imported.error}` })
      importMs = now() - t0
    }
    if (action === 'status') {
      // Until the back-end answers `status`: an offline status with the current log's metadata.
      const reply = JSON.parse(await send(text))
      if (!(typeof reply.error === 'string' && reply.error.startsWith('尚未提供'))) return JSON.stringify(reply)
      const init = await rpc('init')
      return JSON.stringify({ ok: { state: null, meta: init.ok.meta } })
    }
    if (action === 'page') {
      traffic.pages += 1
      traffic.pageInFlight += 1
      traffic.pageMaxInFlight = Math.max(traffic.pageMaxInFlight, traffic.pageInFlight)
      try {
        return await send(text)
      } finally {
        traffic.pageInFlight -= 1
      }
    }
    if (action === 'series') {
      const reply = await send(text)
      const points = (JSON.parse(reply).ok || []).map((p) => p.length)
      traffic.series.push({ at: now(), width: m.args.arg.width, points })
      return reply
    }
    return send(text)
  }

  // ---- helpers
  const store = () => document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('desk')
  const sorted = (xs) => [...xs].sort((a, b) => a - b)
  const pick = (xs, q) => (xs.length ? sorted(xs)[Math.min(xs.length - 1, Math.floor(q * xs.length))] : null)
  const round = (x) => (x === null ? null : Math.round(x * 100) / 100)
  const stats = (xs) => ({ n: xs.length, median: round(pick(xs, 0.5)), p95: round(pick(xs, 0.95)), max: round(xs.length ? Math.max(...xs) : null) })
  const measures = (name, since) =>
    performance
      .getEntriesByName(name)
      .filter((e) => e.startTime >= since)
      .map((e) => e.duration)

  async function until(condition, ms, text) {
    const t0 = now()
    while (!condition()) {
      if (now() - t0 > ms) throw text
      await frame()
    }
  }

  function finish(result) {
    console.log(`KVBENCH ${JSON.stringify(result)}`)
    return call('window_close')
  }

  async function run() {
    const s = store()
    await until(() => s.ready && s.page.count > 0, 20000, 'no rows after boot')
    const result = cfg.mode === 'table' ? await table(s) : await curve(s)
    await finish({ mode: cfg.mode, import_ms: round(importMs), ...result })
  }

  // ---- the frame table
  const firstRow = () => Number(document.querySelector('.frames .frame')?.dataset.seq ?? -1)

  async function table(s) {
    const scroller = document.querySelector('.frames')
    const rowsSince = now()
    // Focused loads with the query "181", as the smoke run's benchmark stage does them.
    s.q = { ...s.q, query: '181' }
    let t0 = now()
    await s.loadRows(0, 6173)
    await frame()
    await frame()
    const filterMs = now() - t0
    const hits = s.page.hits
    await sleep(200)
    const focused = []
    for (let n = 1; n <= 25; n++) {
      const seq = n * 4 * 8997 + 6173
      t0 = now()
      await s.loadRows(0, seq)
      await frame()
      await frame()
      const row = document.querySelector(`.frame.active[data-seq="${seq}"]`)
      if (s.detail?.seq !== seq || !row) throw `定位失败 ${seq}`
      focused.push(now() - t0)
    }

    // 25 scroll positions over the whole log, the first row checked against the linear mapping.
    await s.reset()
    await sleep(220)
    const height = s.height
    const fit = Math.ceil(scroller.clientHeight / height)
    const range = scroller.scrollHeight - scroller.clientHeight
    const positions = []
    for (let n = 1; n <= 25; n++) {
      const expected = Math.floor(((s.page.count - fit) * n) / 25)
      t0 = now()
      scroller.scrollTop = (range * n) / 25
      await frame()
      await frame()
      await until(() => Math.abs(firstRow() - expected) <= 1, 1000, `滚动定位失败 ${n} ${expected}`)
      positions.push(now() - t0)
    }

    // 240 scroll steps, one per frame, a viewport height each, from the top.
    scroller.scrollTop = 0
    await sleep(300)
    traffic.pageMaxInFlight = 0
    const pagesBefore = traffic.pages
    const step = scroller.clientHeight
    const intervals = []
    let last = await frame()
    for (let i = 0; i < 240; i++) {
      scroller.scrollTop += step
      const t = await frame()
      intervals.push(t - last)
      last = t
    }
    await sleep(300)
    const rows = measures('kv-rows', rowsSince)
    const figures = {
      hits,
      filter_ms: round(filterMs),
      focused_ms: stats(focused),
      positions_ms: stats(positions),
      steps: { count: 240, step_px: step, pages: traffic.pages - pagesBefore, max_in_flight: traffic.pageMaxInFlight, frame_ms: stats(intervals), over_50: intervals.filter((x) => x > 50).length },
      rows_ms: stats(rows),
      rows_in_dom: document.querySelectorAll('.frames .frame').length,
      rows_fit: fit,
    }
    figures.targets = {
      positions: figures.positions_ms.median <= 50 && figures.positions_ms.max <= 100,
      steps: figures.steps.frame_ms.p95 <= 20 && figures.steps.over_50 === 0 && figures.steps.max_in_flight <= 1,
      focused: figures.focused_ms.median <= 50 && figures.focused_ms.max <= 100,
      dom: figures.rows_in_dom <= fit + 3,
    }
    return figures
  }

  // ---- the curves
  async function curve(s) {
    const field = {
      name: 'MotorSpeed',
      start: 0,
      bits: 16,
      little: true,
      signed: false,
      factor: 1,
      offset: 0,
      min: null,
      max: null,
      unit: 'rpm',
      labels: {},
      receiver: 'Vector__XXX',
      tentative: false,
    }
    s.traces = []
    s.addCurve({ key: { id: 385, channel: 1, extended: false }, field, temporary: false })
    const canvas = document.querySelector('.canvas')
    await until(() => Number(canvas.dataset.revision) === s.chartRev, 20000, 'chart timeout')
    const full = traffic.series[traffic.series.length - 1]
    const perColumn = full ? Math.max(...full.points) / full.width : null

    // Whole drawings of the million-point trace at full span without fetching: the fixed range
    // changes, once per two frames.
    await sleep(200)
    let since = now()
    for (let i = 0; i < 30; i++) {
      s.axes = [{ unit: null, min: 0, max: 6500 + 10 * i }]
      await frame()
      await frame()
    }
    const draws = measures('kv-draw', since)
    s.axes = []

    // The B cursor moves: the overlay on the kept base.
    await sleep(200)
    since = now()
    for (let i = 0; i < 30; i++) {
      s.b = Math.round((s.duration * (i + 1)) / 32)
      await frame()
      await frame()
    }
    const cursors = measures('kv-redraw', since)
    s.b = -1

    // Hover: the pointer moves over the plot, once per frame.
    await sleep(200)
    since = now()
    const r = canvas.getBoundingClientRect()
    for (let i = 0; i < 30; i++) {
      canvas.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: r.left + 70 + i * 25, clientY: r.top + r.height / 2 }))
      await frame()
      await frame()
    }
    const hovers = measures('kv-redraw', since)

    // Zoom clicks: from the click to the drawing of the points fetched for the new window.
    const zoomIn = document.querySelector('.wave-bar [title="放大"]')
    const whole = document.querySelector('.wave-bar [title="全段"]')
    const zooms = []
    for (let i = 0; i < 12; i++) {
      const button = i % 4 === 3 ? whole : zoomIn
      await sleep(150)
      const t0 = now()
      const fetched = traffic.series.length
      button.click()
      await until(() => traffic.series.length > fetched, 5000, 'zoom fetch')
      const replyAt = traffic.series[traffic.series.length - 1].at
      await until(() => performance.getEntriesByName('kv-draw').some((e) => e.startTime >= replyAt), 5000, 'zoom draw')
      const drawn = performance.getEntriesByName('kv-draw').filter((e) => e.startTime >= replyAt)[0]
      zooms.push(drawn.startTime + drawn.duration - t0)
    }
    const figures = {
      trace_frames: 1000000,
      plot_width: full?.width ?? null,
      points: full ? Math.max(...full.points) : null,
      points_per_column: round(perColumn),
      draw_ms: stats(draws),
      cursor_ms: stats(cursors),
      hover_ms: stats(hovers),
      zoom_ms: stats(zooms),
    }
    figures.targets = {
      points: perColumn !== null && perColumn <= 4,
      draw: figures.draw_ms.median <= 8 && figures.draw_ms.max <= 16,
      hover: figures.hover_ms.max <= 4,
      zoom: figures.zoom_ms.median <= 100,
    }
    return figures
  }
})()
