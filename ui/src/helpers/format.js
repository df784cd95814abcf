// How identifiers, bytes, times, numbers, paths and signal colours are shown.

export function idText(key) {
  const hex = Number(key.id).toString(16).toUpperCase()
  return '0x' + hex.padStart(key.extended ? 8 : 3, '0')
}

export function byteHex(n) {
  return (Number(n) & 0xff).toString(16).toUpperCase().padStart(2, '0')
}

export function bytesHex(list) {
  return Array.from(list || [], byteHex).join(' ')
}

export const hexText = bytesHex

export function secondsText(us) {
  const n = Number(us) || 0
  return n % 1000 === 0 ? (n / 1e6).toFixed(3) : (n / 1e6).toFixed(6)
}

const numberFormat = new Intl.NumberFormat('en-US', { maximumFractionDigits: 6, useGrouping: true })

export function numberText(x) {
  const n = Number(x)
  if (!Number.isFinite(n)) return String(x)
  const rounded = Math.round(n * 1e6) / 1e6
  return numberFormat.format(Object.is(rounded, -0) ? 0 : rounded)
}

export function fileName(path) {
  const text = String(path ?? '')
  const tail = text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1)
  return tail === '' ? text : tail
}

const NAMED_COLORS = {
  TargetSpeed: '#c399ff',
  MotorSpeed: '#41ebc5',
  MotorTemp: '#ffcb64',
  Torque: '#ffc45e',
  FaultCode: '#a7b3c5',
}
const PALETTE = ['#80beff', '#e5a1ff', '#59e2cf', '#fc906c', '#fcce64']

export function signalColor(name) {
  if (Object.hasOwn(NAMED_COLORS, name)) return NAMED_COLORS[name]
  let sum = 0
  for (const ch of String(name)) sum += ch.codePointAt(0)
  return PALETTE[sum % 5]
}

// The CAN controller's error state from its transmit and receive error counters.
export function errorStateLabel(controller) {
  const tec = Number(controller?.tec) || 0
  const rec = Number(controller?.rec) || 0
  if (tec >= 256) return 'Bus-Off'
  if (tec >= 128 || rec >= 128) return '错误被动'
  return '错误主动'
}
