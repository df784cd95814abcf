// The workspace: the project and its current log, the database as the back-end sends it, and the
// operations that load, switch, save and export them. Every reply that replaces the workspace goes
// through `applyWorkspace`, which also reads the reply's `ui` snapshot back into the store.
import * as requests from '../requests.js'
import { named, present } from '../requests.js'
import { chosenPath, emptyAssets, emptyDb, emptyMeta } from '../records.js'
import { readSnapshot, writeSnapshot } from '../snapshot.js'
import { clone } from '../../helpers/records.js'
import { defaultTemplate } from '../../helpers/defaults.js'
import { fileName } from '../../helpers/format.js'
import { filterAdvanced, filterError } from '../../filter.js'
import { MODAL, TAB } from '../../registry.js'

export function fields() {
  return {
    title: '电机台架',
    meta: emptyMeta(),
    assets: emptyAssets(),
    db: emptyDb(),
    missingSources: [],
    review: false,
    ready: false,
    importing: false,
    progress: 0,
    importPreview: null,
    smokeMode: false,
  }
}

export function operations(s, ctx) {
  // ---- the ui snapshot that the project file keeps
  function ui() {
    return writeSnapshot(s)
  }

  function resetUi() {
    return writeSnapshot(s, true)
  }

  // ---- applying a workspace reply
  // The back-end answers requests side by side, so a frame request sent before a replacing one
  // may fail on the new log before the new workspace is in: the workspace counter moves as the
  // replacing request leaves, and such a failure is then as stale as its reply would be.
  function replacing() {
    ctx.gen.workspace += 1
  }

  async function replaceWorkspace(send) {
    replacing()
    await applyWorkspace(await send())
  }

  async function applyWorkspace(reply) {
    for (const counter of Object.keys(ctx.gen)) ctx.gen[counter] += 1
    s.playing = false
    s.frozen = null
    s.review = !!reply.review
    s.targetPort = ''
    s.casePort = ''
    const snap = reply.ui && typeof reply.ui === 'object' ? reply.ui : {}
    const db = reply.db || emptyDb()

    s.stats = []
    s.db = db
    s.assets = reply.assets || emptyAssets()
    s.missingSources = Array.isArray(reply.missing) ? reply.missing : []
    s.meta = reply.meta || emptyMeta()
    s.title = reply.title ?? s.title

    const { seq } = readSnapshot(s, snap, ctx.defaults(), { db, title: s.title, review: s.review })
    s.ruleSource = ''
    s.tx = clone(s.templates[0] || defaultTemplate())

    s.dbIndex = 0
    s.dbRow = 0
    s.full = false
    s.detail = null
    s.advanced = filterAdvanced(s.q)

    // The workspace stands even when its rows cannot be loaded; that failure is a warning.
    const rows = ctx.loadRows(0, seq).catch(ctx.error)
    s.chartRev += 1
    s.ready = true
    await rows
  }

  // ---- workspace operations
  async function boot() {
    const reply = await requests.boot()
    s.smokeMode = !!reply.smoke
    await applyWorkspace(reply)
    await ctx.poll().catch(ctx.error)
    return reply
  }

  // Loads a workspace of `kind`. An import or an open needs `path` (the file, or a function that
  // asks for it); a project whose log is missing is opened again with the log that `relocate`
  // answers (none: the old workspace stays).
  async function load(kind, path, relocate) {
    if (s.review) throw '请先返回当前工程'
    if (ctx.mode.value !== 'offline' || s.running) throw '请先断开通道并结束测试'
    path = await chosenPath(path)
    if ((kind === 'import' || kind === 'open') && !path) return
    s.importPreview = null
    s.importing = true
    s.progress = 0
    try {
      let reply
      try {
        replacing()
        reply = await named(requests.loads, kind)(present({ path, ui: ui() }))
      } catch (e) {
        if (!String(e).includes('缺少日志')) throw e
        const moved = await chosenPath(relocate)
        if (!moved) return
        replacing()
        reply = await requests.loads.open({ path, ui: ui(), relocate: moved })
      }
      await applyWorkspace(reply)
      if (s.state?.pcan) await ctx.poll(true)
      if (s.missingSources.length > 0) {
        ctx.notify(`已使用工程内定义，${s.missingSources.length} 个 DBC 来源缺失，请在工程设置重新定位`)
      }
      s.refreshes = 0
      s.skipped = 0
      s.report = null
      s.planReport = null
      s.tab = TAB.analysis
    } finally {
      s.importing = false
    }
  }

  // A library action: adding or removing logs, or switching to the log at `index` (at the frame
  // `extra.seq` for a comparison's jump); a missing log is switched to where `relocate` answers.
  async function logs(action, index, paths, extra, relocate) {
    if (s.importing || s.review || ctx.mode.value !== 'offline' || s.running) throw '请先断开通道并结束测试'
    const switching = action === 'logs_switch' || action === 'overlay_jump'
    let moved = null
    if (switching && s.assets.logs?.[index]?.missing) {
      moved = await chosenPath(relocate)
      if (!moved) return
    }
    s.importing = true
    try {
      const send = named(requests.library, action)
      if (switching) {
        await replaceWorkspace(() =>
          send({ ...present({ index, ui: ui(), relocate: moved }), ...(extra || {}) }),
        )
        if (extra) await ctx.seek(extra.seq)
        s.modal = MODAL.none
        s.tab = TAB.analysis
      } else {
        s.assets = await send(present({ paths, index }))
      }
    } finally {
      s.importing = false
    }
  }

  // Asks the back-end to stop the running import; its reply comes as the import's failure.
  async function cancelImport() {
    await requests.cancelImport()
  }

  // Saves the project into `path` (the file, or a function that asks for it), with its logs and
  // databases packed in for a portable `bundle`.
  async function saveProject(to, bundle = false, includeLogs, includeDb) {
    const invalid = filterError(s.q)
    if (invalid) throw invalid
    const path = await chosenPath(to)
    if (!path) return
    const snapshot = { ...ui(), ...present({ includeLogs, includeDb }) }
    s.title = await requests.save({ path, ui: snapshot, bundle: !!bundle })
    ctx.notify(`已保存 · ${path}`)
  }

  // Exports the DBC of the selected message's channel, the test report or the frames (between the
  // cursors when B is set) into `to`; a DBC with attributes it cannot keep is written only when
  // `keepLosing(warnings)` agrees.
  async function exportFile(kind, to, keepLosing) {
    const path = await chosenPath(to)
    if (!path) return
    if (kind === 'dbc') {
      const channel = s.db.messages?.[s.dbIndex]?.key?.channel ?? 1
      const warnings = s.db.warnings || []
      if (warnings.length > 0 && !(await keepLosing(warnings))) return
      await requests.saveDbc({ path, channel })
    } else if (kind === 'json') {
      await requests.report({ index: s.report?.index, path })
    } else {
      const arg = { path }
      if (s.b >= 0) {
        arg.from = Math.min(s.b, ctx.cursor.value)
        arg.to = Math.max(s.b, ctx.cursor.value)
      }
      await requests.exportFrames(arg)
    }
    ctx.notify(`已导出 · ${fileName(path)}`)
  }

  async function captureBench() {
    await replaceWorkspace(() => requests.benchCapture({ ui: ui() }))
    s.tab = TAB.analysis
  }

  async function reviewResult(response) {
    if (!s.report || s.review || s.running) return
    await replaceWorkspace(() => requests.review({ index: s.report.index, response, ui: ui() }))
    s.tab = TAB.analysis
  }

  async function reviewPlan(row, link) {
    if (!s.planReport || s.review || s.running) return
    await replaceWorkspace(() => requests.reviewPlan({ row, link, index: s.planReport.index, ui: ui() }))
    s.tab = TAB.analysis
  }

  async function back() {
    await replaceWorkspace(() => requests.back())
    s.tab = TAB.tests
  }

  return {
    ui,
    resetUi,
    applyWorkspace,
    replaceWorkspace,
    boot,
    load,
    logs,
    cancelImport,
    saveProject,
    exportFile,
    captureBench,
    reviewResult,
    reviewPlan,
    back,
  }
}
