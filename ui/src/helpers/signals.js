// Signals: the bits they cover, multiplexing, the timing attributes of a message and the fixed
// vertical ranges of the curves. Checks throw their message as a text.

export function signalBits(signal) {
  const out = []
  const count = Math.min(Number(signal.bits) || 0, 64)
  let pos = Number(signal.start) || 0
  for (let i = 0; i < count; i++) {
    out.push(pos)
    if (signal.little) pos += 1
    else pos = pos % 8 === 0 ? pos + 15 : pos - 1
  }
  return out
}

function muxOf(signal) {
  const mux = signal.mux
  if (!mux) return null
  if (Array.isArray(mux)) return { parent: mux[0], ranges: mux[1] || [] }
  return mux
}

export function muxText(signal) {
  const mux = muxOf(signal)
  if (!mux) return ''
  return (mux.ranges || []).map(([a, b]) => (a === b ? `${a}` : `${a}-${b}`)).join(', ')
}

export function signalTags(signal) {
  const parts = []
  if (signal.selector) parts.push('开关')
  const mux = muxOf(signal)
  if (mux) parts.push(`${mux.parent} = ${muxText(signal)}`)
  return parts.join(' · ')
}

export function parseMuxRanges(text) {
  const out = []
  for (const raw of String(text).split(/[,，]/)) {
    const part = raw.trim()
    const m = /^(\d+)(?:\s*-\s*(\d+))?$/.exec(part)
    if (!m) throw '复用条件应为 0-2, 5'
    const a = Number(m[1])
    const b = m[2] === undefined ? a : Number(m[2])
    if (a > b || b > 4294967295) throw '复用范围无效'
    out.push([a, b])
  }
  return out
}

export function messageTiming(db, message) {
  const catalog = db?.catalogs?.[message.key.channel] ?? db?.catalogs?.[String(message.key.channel)]
  const definitions = catalog?.definitions || {}
  const own = message.props?.values || {}
  const value = (name) => {
    const def = definitions[name]
    if (Object.hasOwn(own, name)) {
      const v = own[name]
      if (def && def.kind === 'ENUM') return def.args?.[Number(v)]
      return v
    }
    return def ? (def.default ?? undefined) : undefined
  }
  const format = value('VFrameFormat')
  const fd = message.len > 8 || (typeof format === 'string' && format.endsWith('_FD'))
  const cycleText = value('GenMsgCycleTime')
  const cycle =
    cycleText === undefined || cycleText === null || String(cycleText).trim() === '' ? NaN : Number(cycleText)
  const period = Number.isInteger(cycle) && cycle >= 1 && cycle <= 600000 ? cycle : null
  return { fd, period }
}

export function validAxis(axis) {
  if (!axis || typeof axis !== 'object') return false
  const unitOk = axis.unit === null || axis.unit === undefined || typeof axis.unit === 'string'
  const { min, max } = axis
  return (
    unitOk &&
    typeof min === 'number' &&
    typeof max === 'number' &&
    Number.isFinite(min) &&
    Number.isFinite(max) &&
    min < max &&
    Number.isFinite(max - min)
  )
}
