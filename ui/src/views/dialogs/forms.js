// What the modal dialogs read from their fields: value labels, the signal type choice, the new
// message's identifier, the mark's arguments, and the path of the signal's history curve. Plain
// functions; refusals are thrown texts.
import { parseKey } from '../../helpers/bench.js'

const LABELS_TEXT = '枚举格式应为 0=正常, 1=超时'

// The labels text of a signal: "value=text" items joined by ", ".
export function labelsText(labels) {
  return Object.entries(labels || {})
    .map(([value, text]) => `${value}=${text}`)
    .join(', ')
}

// Reads a labels text. An item is "value=label": a decimal integer, optionally negative, then a
// non-empty label; a second "=" in an item, a malformed value or a repeated one is refused.
export function parseLabels(text) {
  const out = {}
  for (const raw of String(text ?? '').split(/[,，]/)) {
    const item = raw.trim()
    if (item === '') continue
    const at = item.indexOf('=')
    const value = at < 0 ? item : item.slice(0, at)
    const label = at < 0 ? '' : item.slice(at + 1).trim()
    if (!/^-?\d+$/.test(value) || label === '' || label.includes('=')) throw LABELS_TEXT
    const key = String(BigInt(value))
    if (Object.hasOwn(out, key)) throw LABELS_TEXT
    out[key] = label
  }
  return out
}

// The labels to save: the draft's own when the text is the one it was shown with (labels that
// hold "," or "=" cannot pass through the text form), else the text read anew.
export function labelsToSave(text, shownText, draftLabels) {
  return text === shownText ? { ...(draftLabels || {}) } : parseLabels(text)
}

// The type choice of a signal: unsigned 0, signed -1, Float32 1, Float64 2.
export const TYPE_CHOICES = [
  { value: 0, label: '无符号' },
  { value: -1, label: '有符号' },
  { value: 1, label: 'Float32' },
  { value: 2, label: 'Float64' },
]

export function typeChoice(signal) {
  if (Number(signal.float_type) > 0) return Number(signal.float_type)
  return signal.signed ? -1 : 0
}

// Sets the draft's type by a choice; a float type fixes the length and is never a switch.
export function applyTypeChoice(signal, choice) {
  signal.signed = choice !== 0
  signal.float_type = Math.max(0, choice)
  if (choice === 1 || choice === 2) {
    signal.bits = choice === 1 ? 32 : 64
    signal.selector = false
  }
}

// The new message's key from the dialog's fields, with the bench's identifier checks, so that
// neither a non-hex text nor an identifier beyond its format becomes a message.
export function messageKey(channel, idText, extended) {
  return parseKey(channel, idText, extended)
}

// The arguments of `mark`: cursor A, the selected frame, cursor B when the interval is chosen.
export function markArgs({ name, cursor, seq, b, interval }) {
  const arg = { time: cursor, name }
  if (seq !== null && seq !== undefined) arg.focus = seq
  if (interval) arg.cursorB = b
  return arg
}

// Whether the mark dialog offers the interval: cursor B set and not cursor A.
export const offersInterval = (cursor, b) => b >= 0 && b !== cursor

// The history curve of the signal dialog in a 480 × 86 box.
export function historyPath(points, duration) {
  const values = (points || []).map((p) => p[1]).filter((v) => typeof v === 'number' && Number.isFinite(v))
  if (values.length === 0) return ''
  const low = Math.min(0, ...values)
  const high = Math.max(1, ...values)
  const span = Math.max(1, duration)
  let d = ''
  let open = false
  ;(points || []).forEach((p, i) => {
    if (typeof p[1] !== 'number' || !Number.isFinite(p[1])) {
      open = false
      return
    }
    const x = ((p[0] * 480) / span).toFixed(2)
    const y = (78 - ((p[1] - low) * 70) / (high - low)).toFixed(2)
    d += `${!open || i === 0 || p[3] ? 'M' : 'L'}${x} ${y}`
    open = true
  })
  return d
}
