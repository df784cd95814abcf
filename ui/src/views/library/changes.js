// The change table of one entry of a DBC comparison: the definition at import, in the project and
// on disk, compared field by field. Plain functions, no DOM.

export const FIELD_LABELS = Object.freeze({
  name: '名称',
  sender: '发送节点',
  len: '长度',
  fields: '信号',
  unit: '单位',
  factor: '比例',
  offset: '偏移',
  start: '起始位',
  bits: '位长',
  little: '小端',
  signed: '有符号',
  labels: '枚举',
  props: '属性',
  comment: '注释',
  max: '上限',
  min: '下限',
  receiver: '接收节点',
  mux: '复用',
  float_type: '浮点类型',
  catalog: '通道属性',
  nodes: '节点',
  definitions: '定义',
  values: '取值',
})

const MAX_DEPTH = 10

const label = (key) => (Object.hasOwn(FIELD_LABELS, key) ? FIELD_LABELS[key] : key)
const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)
const text = (v) => (v === undefined ? undefined : JSON.stringify(v))

// How one value reads in the table.
export function cellText(v) {
  if (v === undefined) return '—'
  if (v === '') return '空'
  if (typeof v === 'string') return v
  return JSON.stringify(v)
}

function unionKeys(values) {
  const keys = []
  for (const v of values) if (isRecord(v)) for (const k of Object.keys(v)) if (!keys.includes(k)) keys.push(k)
  return keys
}

// The signals of three `fields` lists, matched by name, in order of first appearance.
function bySignal(lists) {
  const names = []
  const maps = lists.map((list) => {
    const m = new Map()
    for (const f of Array.isArray(list) ? list : []) {
      const name = String(f?.name ?? '')
      if (!names.includes(name)) names.push(name)
      m.set(name, f)
    }
    return m
  })
  return names.map((name) => ({ name, values: maps.map((m) => m.get(name)) }))
}

function walk(path, values, depth, rows) {
  const texts = values.map(text)
  if (texts[0] === texts[1] && texts[1] === texts[2]) return
  const records = values.some(isRecord) && values.every((v) => v === undefined || isRecord(v))
  if (records && depth < MAX_DEPTH) {
    for (const key of unionKeys(values)) {
      const inner = values.map((v) => (isRecord(v) ? v[key] : undefined))
      const at = path ? `${path} · ${label(key)}` : label(key)
      if (key === 'fields' && depth + 1 < MAX_DEPTH && inner.some(Array.isArray)) {
        if (inner.map(text).every((t, _, all) => t === all[0])) continue
        for (const { name, values: signal } of bySignal(inner)) walk(`${at} ${name}`, signal, depth + 2, rows)
      } else {
        walk(at, inner, depth + 1, rows)
      }
    }
    return
  }
  rows.push({ path, base: values[0], before: values[1], after: values[2] })
}

// Rows {path, base, before, after}, one per differing leaf, in key order.
export function changeRows(entry) {
  const rows = []
  walk('', [entry?.base, entry?.before, entry?.after], 0, rows)
  return rows
}

// The number of choices that " 应用所选 ({}) " counts: the chosen entries, and the chosen signals
// of entries that are not chosen whole.
export function mergeCount(selected, parts) {
  return selected.length + parts.filter(([entry]) => !selected.includes(entry)).length
}
