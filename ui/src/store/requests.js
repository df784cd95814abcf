// The page's requests to the back-end: one function per action, each sending the action with its
// argument record through the shell's `rpc` command and resolving with the reply (or rejecting
// with the back-end's failure text). Nothing else in the page sends `rpc`.
import { invoke } from '../shell.js'

function rpc(action, arg = {}) {
  return invoke('rpc', { action, arg })
}

const request =
  (action) =>
  (arg = {}) =>
    rpc(action, arg)

// Leaves out keys whose value is undefined or null, for optional request fields.
export function present(obj) {
  const out = {}
  for (const [k, v] of Object.entries(obj)) if (v !== undefined && v !== null) out[k] = v
  return out
}

// The one entry of a table of actions that the caller picks by the back-end's name.
export function named(table, action) {
  if (!Object.hasOwn(table, action)) throw `未知操作 · ${action}`
  return table[action]
}

// ---- workspace replies
export const boot = request('boot')
export const back = request('back')
export const benchCapture = request('bench_capture')
export const review = request('review')
export const reviewPlan = request('review_plan')
export const connect = request('connect')

// What `load` opens, by the kind it is given: {path, ui}, with `relocate` for a missing log.
export const loads = Object.freeze({
  new: request('new'),
  demo: request('demo'),
  mux_demo: request('mux_demo'),
  dual_demo: request('dual_demo'),
  open: request('open'),
  import: request('import'),
})

// The log library: the switches answer with a workspace reply, the others with the new assets.
export const library = Object.freeze({
  logs_add: request('logs_add'),
  logs_remove: request('logs_remove'),
  logs_switch: request('logs_switch'),
  overlay_jump: request('overlay_jump'),
})
export const cancelImport = request('cancel_import')

// ---- files
export const save = request('save')
export const saveDbc = request('save_dbc')
export const report = request('report')
export const exportFrames = request('export')
export const openSuite = request('open_suite')
export const saveSuite = request('save_suite')
export const savePlan = request('save_plan')
export const openPlan = request('open_plan')
export const openReport = request('open_report')

// ---- test runs on a private engine
export const runPlan = request('run_plan')
export const cancelTest = request('cancel_test')

// ---- database
export const dbc = request('dbc')
export const relocateDb = request('relocate_db')
export const define = request('define')
export const properties = request('properties')
export const messagePreview = request('message_preview')
export const compareDb = request('compare_db')

// ---- frames
export const page = request('page')
export const detail = request('detail')
export const stats = request('stats')
export const sample = request('sample')
export const preview = request('preview')
export const previewCurve = request('preview_curve')
export const mask = request('mask')
export const clearMasks = request('clear_masks')
export const baseline = request('baseline')
export const compareBits = request('compare')

// ---- curves
export const series = request('series')
export const nearest = request('nearest')

// ---- the multi-log comparison, one job under a token
export const overlayOpen = request('overlay_open')
export const overlayFit = request('overlay_fit')
export const overlayRead = request('overlay_read')
export const overlayReport = request('overlay_report')
export const overlayClose = request('overlay_close')

// ---- status and progress
export const status = request('status')
export const scan = request('scan')
export const wireHistory = request('wire_history')
export const heartbeat = request('heartbeat')

// Actions that change the bus, which the store's `action` sends with the runtime's generation.
export const busActions = Object.freeze({
  stop: request('stop'),
  record: request('record'),
  disconnect: request('disconnect'),
  clock: request('clock'),
  step_clock: request('step_clock'),
  simulate: request('simulate'),
  send: request('send'),
  stop_job: request('stop_job'),
  gap: request('gap'),
  loss: request('loss'),
  mark: request('mark'),
})

// ---- tests and adapters
export const test = request('test')

// ---- the bench's own action table: any `bench_` action by its back-end name
export function bench(action, arg = {}) {
  if (!String(action).startsWith('bench_')) return Promise.reject(`未知操作 · ${action}`)
  return rpc(action, arg)
}
