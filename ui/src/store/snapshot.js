// The `ui` snapshot that the project file keeps: one table of its keys drives both what the store
// writes (`ui`, and the reset form sent with `connect`) and how a workspace reply's snapshot is
// read back. The back-end stores the snapshot unchanged, so a stored value may be missing, of the
// wrong type or out of range: each key's `read` turns it into a valid field value, falling back
// on the field's own default.
import { clone } from '../helpers/records.js'
import { defaultTemplate } from '../helpers/defaults.js'
import { defaultPlans, dualPlan, muxPlan } from '../helpers/plans.js'
import { validAxis } from '../helpers/signals.js'
import { defaultFilter, normaliseFilter } from '../filter.js'
import { portTiming } from './records.js'

export const ROW_HEIGHTS = [24, 26, 30, 36]

// Readers: (stored value, the field's default, context) => the field's value.
const list = (v, fallback) => (Array.isArray(v) ? v : fallback)
const number = (v, fallback) => (typeof v === 'number' ? v : fallback)
const flag = (v, fallback) => (typeof v === 'boolean' ? v : fallback)
const truth = (v) => !!v
const text = (v, fallback) => (typeof v === 'string' ? v : fallback)
const overDefaults = (v, fallback) => ({ ...fallback, ...(v || {}) })
const oneOf = (allowed) => (v, fallback) => (allowed.includes(v) ? v : fallback)
const integerIn = (lo, hi) => (v, fallback) => (Number.isInteger(v) && v >= lo && v <= hi ? v : fallback)
const clampedIn = (lo, hi) => (v, fallback) =>
  Math.min(hi, Math.max(lo, typeof v === 'number' && Number.isFinite(v) ? v : fallback))

function hasMessageField(db, channel, id, field, extended = false) {
  return (db?.messages || []).some(
    (m) =>
      m.key &&
      m.key.channel === channel &&
      m.key.id === id &&
      !!m.key.extended === extended &&
      (m.fields || []).some((f) => f.name === field),
  )
}

// The stored plans, else the demo hints `dualDemo` and `muxDemo` that the back-end's demos put in
// the snapshot; without any of them, the motor plan only when the database has the motor.
function readPlans(v, fallback, { snap, db }) {
  let plans
  if (Array.isArray(v) && v.length > 0) plans = clone(v)
  else if (snap.dualDemo) plans = [dualPlan(), defaultPlans()[0]]
  else if (snap.muxDemo) plans = [muxPlan(), defaultPlans()[0]]
  else plans = defaultPlans()
  const noPlanHints = v === undefined && snap.dualDemo === undefined && snap.muxDemo === undefined
  if (noPlanHints && !hasMessageField(db, 1, 385, 'MotorSpeed')) plans = [defaultPlans()[0]]
  return plans
}

function readPort(v) {
  const port = v && typeof v === 'object' ? v : { channel: 1, rate: 500, data_rate: 2000, fd: false }
  return { ...portTiming(), ...port, mode: 'monitor', port: 0 }
}

// One entry per key, in the order the snapshot is written. `field` is the store's field (none for
// `seq`, which `get` derives and applying hands back), `read` how a stored value is read,
// `reset` the value of the reset snapshot, `keptInReview` a field that a review leaves as it is.
export const SNAPSHOT_KEYS = Object.freeze([
  { key: 'workbench', field: 'workbench', read: overDefaults, keptInReview: true },
  {
    key: 'seq',
    get: (s) => s.detail?.seq ?? 0,
    reset: () => 0,
    read: (v) => (Number.isInteger(v) && v > 0 ? v : 0),
  },
  { key: 'traces', field: 'traces', read: list },
  { key: 'filter', field: 'q', read: (v) => normaliseFilter(v), reset: defaultFilter },
  { key: 'presets', field: 'presets', read: list },
  { key: 'comparisons', field: 'comparisons', read: list },
  { key: 'timing', field: 'timing', read: overDefaults },
  { key: 'config', field: 'cfg', read: (v, fallback) => v || fallback },
  {
    key: 'useMotor',
    field: 'useMotor',
    read: (v, fallback, { db }) =>
      typeof v === 'boolean'
        ? v
        : hasMessageField(db, 1, 384, 'TargetSpeed') && hasMessageField(db, 1, 385, 'MotorSpeed'),
  },
  {
    key: 'templates',
    field: 'templates',
    read: (v, fallback, { title }) =>
      Array.isArray(v) ? v : title === '电机台架' ? [defaultTemplate()] : [],
  },
  { key: 'b', field: 'b', read: number, reset: () => -1 },
  { key: 'separate', field: 'separate', read: truth },
  { key: 'axes', field: 'axes', read: (v, fallback) => (Array.isArray(v) ? v.filter(validAxis) : fallback) },
  { key: 'left', field: 'left', read: number, reset: () => 0 },
  { key: 'right', field: 'right', read: number, reset: () => 0 },
  { key: 'height', field: 'height', read: oneOf(ROW_HEIGHTS) },
  { key: 'directory', field: 'directory', read: text },
  { key: 'caseIndex', field: 'caseIndex', read: integerIn(0, 5) },
  { key: 'plans', field: 'plans', read: readPlans, keptInReview: true },
  { key: 'planMode', field: 'planMode', read: truth, keptInReview: true },
  {
    key: 'planIndex',
    field: 'planIndex',
    keptInReview: true,
    read: (v, fallback, { state }) => (Number.isInteger(v) && state.plans[v] ? v : fallback),
  },
  { key: 'stepIndex', field: 'stepIndex', read: integerIn(-Infinity, Infinity), keptInReview: true },
  { key: 'sidebar', field: 'sidebar', read: flag },
  { key: 'inspector', field: 'inspector', read: flag },
  { key: 'split', field: 'split', read: clampedIn(22, 78) },
  { key: 'sidebarWidth', field: 'sidebarWidth', read: number },
  { key: 'inspectorWidth', field: 'inspectorWidth', read: number },
  { key: 'port', field: 'port', read: readPort },
  { key: 'target', field: 'testTarget', read: number },
  { key: 'deadline', field: 'deadline', read: number },
  { key: 'custom', field: 'custom', read: number },
])

// The snapshot of the state `s` as a deep copy; with `reset`, the reset form of `connect`.
export function writeSnapshot(s, reset = false) {
  const out = {}
  for (const entry of SNAPSHOT_KEYS) {
    if (reset && entry.reset) out[entry.key] = entry.reset()
    else out[entry.key] = entry.get ? entry.get(s) : s[entry.field]
  }
  return clone(out)
}

// Reads the snapshot `snap` into the state `s`, in table order (a later key may read the field of
// an earlier one). `defaults` is a fresh record of the store's default fields; `context` has the
// reply's `db` and `title` and whether it opens a review. Returns the values read, by key.
export function readSnapshot(s, snap, defaults, context) {
  const values = {}
  for (const entry of SNAPSHOT_KEYS) {
    if (context.review && entry.keptInReview) continue
    const fallback = entry.field ? defaults[entry.field] : undefined
    const value = entry.read(snap[entry.key], fallback, { ...context, snap, state: s })
    values[entry.key] = value
    if (entry.field) s[entry.field] = value
  }
  return values
}
