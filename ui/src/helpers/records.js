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
