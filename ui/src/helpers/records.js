// Keys and copies of plain records. None keeps state: each call returns a fresh value that the
// caller owns.

export function makeKey(id = 385, channel = 1, extended = false) {
  return { id, channel, extended }
}

export function sameKey(a, b) {
  return !!a && !!b && a.channel === b.channel && a.id === b.id && !!a.extended === !!b.extended
}

export function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value))
}

// A random version-4 UUID, for the tokens of tests and comparisons.
export function randomToken() {
  if (globalThis.crypto?.randomUUID) return globalThis.crypto.randomUUID()
  const b = new Uint8Array(16)
  globalThis.crypto.getRandomValues(b)
  b[6] = (b[6] & 0x0f) | 0x40
  b[8] = (b[8] & 0x3f) | 0x80
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('')
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`
}
