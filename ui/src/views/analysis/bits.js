// The bit matrix: the cells of one 8-byte bank, who covers each bit, and the pick that a drag
// over the cells makes. Plain functions, no DOM.
import { defaultSignal } from '../../helpers/defaults.js'
import { signalBits } from '../../helpers/signals.js'
import { signalColor } from '../../helpers/format.js'

export const FREE_COLOR = '#45efc5'
const MAX_BITS = 64

export function bankCount(bytes) {
  return Math.max(1, Math.ceil((bytes?.length || 0) / 8))
}

// The covering field of every bit position, for the fields given (later fields do not replace
// earlier ones).
export function bitOwners(fields) {
  const owners = new Map()
  for (const f of fields || []) {
    for (const pos of signalBits(f)) if (!owners.has(pos)) owners.set(pos, f)
  }
  return owners
}

// The rows of one bank: per byte its index and eight cells, bit 7 first.
export function bankRows({ bytes, bank, fields, selected, diff }) {
  const owners = bitOwners(fields)
  const chosen = new Set(selected ? signalBits(selected) : [])
  const rows = []
  for (let i = bank * 8; i < Math.min(bytes.length, bank * 8 + 8); i++) {
    const cells = []
    for (let b = 7; b >= 0; b--) {
      const pos = i * 8 + b
      const owner = owners.get(pos)
      cells.push({
        pos,
        value: (bytes[i] >> b) & 1,
        color: owner ? signalColor(owner.name) : FREE_COLOR,
        owner: owner?.name ?? '',
        selected: chosen.has(pos),
        changed: !!diff && bitChanged(diff, i, b),
      })
    }
    rows.push({ index: i, byte: bytes[i], cells })
  }
  return rows
}

// The change marks of a row: per byte a flag or a bit mask.
function bitChanged(diff, byte, bit) {
  const d = diff[byte]
  if (typeof d === 'number') return ((d >> bit) & 1) === 1
  return !!d
}

// The pick of a drag from the anchor cell to the current one: bit 7 of a byte to bit 0 of a
// later byte covers those whole bytes as an Intel signal, anything else the positions between.
export function dragPick(anchor, current) {
  let start
  let bits
  if (anchor % 8 === 7 && current % 8 === 0 && current > anchor) {
    start = anchor - 7
    bits = current - anchor + 15
  } else {
    start = Math.min(anchor, current)
    bits = Math.abs(current - anchor) + 1
  }
  return { start, bits: Math.min(MAX_BITS, bits) }
}

// The signal a free pick becomes: the default signal at that range, named after it, without a
// unit, except the motor speed position (start 0, 16 bits of identifier 385).
export function freeRange(start, bits, id) {
  const s = defaultSignal()
  s.start = start
  s.bits = bits
  if (!(start === 0 && bits === 16 && id === 385)) {
    s.name = `Bits_${start}_${bits}`
    s.unit = ''
  }
  return s
}
