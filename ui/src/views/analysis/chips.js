// The filter's chips: one removable chip per field that is set, and what removing it resets.
import { ROW_MODE, defaultFilter } from '../../filter.js'

const PROTOCOLS = { can: '经典 CAN', fd: 'CAN FD' }
const FORMATS = { std: '标准', ext: '扩展' }

export function filterChips(filter) {
  const f = filter || {}
  const chips = []
  const add = (field, label) => chips.push({ field, label, title: `移除 ${label}` })
  if (f.query) add('query', f.query)
  if (f.channel) add('channel', `CAN ${f.channel}`)
  if (f.dir) add('dir', f.dir)
  if (f.format) add('format', FORMATS[f.format] ?? f.format)
  if (f.protocol) add('protocol', PROTOCOLS[f.protocol] ?? f.protocol)
  if (f.name) add('name', f.name)
  if (f.data) add('data', `HEX ${f.data}`)
  if (f.errors) add('errors', '错误帧')
  if (f.masked) add('masked', '位屏蔽')
  return chips
}

// The filter with one field back at its default.
export function withoutChip(filter, field) {
  return { ...filter, [field]: defaultFilter()[field] }
}

// Every field but the view back at its default ("重置").
export function resetKeepingView(filter) {
  return { ...defaultFilter(), view: filter?.view ?? ROW_MODE.frames }
}

// Restarts a timer on every change of the filter's text; when it fires, `reload` runs unless
// `paused()` says not now. The caller hands in each new JSON text of the filter.
export function createRefilter({ delay = 100, reload, paused = () => false, timers = globalThis }) {
  let last = null
  let timer = null
  return {
    changed(text) {
      if (text === last) return
      last = text
      if (timer) timers.clearTimeout(timer)
      timer = timers.setTimeout(() => {
        timer = null
        if (!paused()) reload()
      }, delay)
    },
    stop() {
      if (timer) timers.clearTimeout(timer)
      timer = null
    },
  }
}
