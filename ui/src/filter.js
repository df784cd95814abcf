// The frame filter record that the table sends with `page`, and its checks. An invalid filter
// never reaches the back-end: the table keeps its last rows and shows the message instead.

// How the analysis view lists the frames: the filter's `view`, as the back-end reads it.
export const ROW_MODE = Object.freeze({
  frames: 0, // every frame
  messages: 1, // one row per message, at its latest frame
  changes: 2, // only frames whose payload differs from the message's previous one
})

export function defaultFilter() {
  return {
    view: ROW_MODE.frames,
    query: '',
    name: '',
    protocol: '',
    channel: 0,
    format: '',
    dir: '',
    errors: false,
    data: '',
    masked: false,
  }
}

const ID = '(?:0[xX])?[0-9a-fA-F]+'
const ID_TERM = new RegExp(`^(${ID})$`)
const RANGE_TERM = new RegExp(`^(${ID})\\s*-\\s*(${ID})$`)
const MAX_ID = 0x1fffffff

function idValue(text) {
  return parseInt(text.replace(/^0[xX]/, ''), 16)
}

// The identifier terms of a query: [[from, to], ...], or null when the query is a name.
export function queryTerms(query) {
  const terms = String(query ?? '')
    .split(/[,，]/)
    .map((t) => t.trim())
  if (terms.length === 1 && terms[0] === '') return []
  const parsed = terms.map((t) => {
    let m = ID_TERM.exec(t)
    if (m) return [idValue(m[1]), idValue(m[1])]
    m = RANGE_TERM.exec(t)
    if (m) return [idValue(m[1]), idValue(m[2])]
    return null
  })
  if (parsed.length === 1 && parsed[0] === null) return null
  return parsed
}

// The first problem of a filter, or '' when it is valid.
export function filterError(filter) {
  const data = String(filter?.data ?? '').replace(/\s+/g, '')
  if (data.length % 2 !== 0 || data.length > 128 || !/^[0-9a-fA-F?]*$/.test(data)) {
    return 'HEX 需按整字节输入，最多 64 字节'
  }
  const terms = queryTerms(filter?.query)
  if (terms === null) return ''
  if (terms.some((t) => t === null)) return '请用逗号分隔 ID 或范围'
  if (terms.some(([a, b]) => a > b || a > MAX_ID || b > MAX_ID)) return 'ID 范围无效'
  return ''
}

// A stored filter laid over the defaults; an old `format` of "can" or "fd" names the protocol.
export function normaliseFilter(filter) {
  const out = { ...defaultFilter(), ...(filter && typeof filter === 'object' ? filter : {}) }
  if (out.format === 'can' || out.format === 'fd') {
    out.protocol = out.format
    out.format = ''
  }
  return out
}

// Whether the filter uses anything of the second filter row.
export function filterAdvanced(filter) {
  return !!(
    filter.channel ||
    filter.dir ||
    filter.data ||
    filter.errors ||
    filter.format ||
    filter.protocol ||
    filter.name ||
    filter.view === ROW_MODE.changes
  )
}
