// The store's own empty records and the defaults it lays under replies and snapshots.

export function emptyMeta() {
  return { count: 0, duration: 0, events: [], channels: [], source: '' }
}

export function emptyDb() {
  return { messages: [], files: [], warnings: [], nodes: [], bindings: {}, catalogs: {} }
}

export function emptyAssets() {
  return { label: '', logs: [] }
}

// The sampling and clock settings that a stored or chosen port is laid over.
export function portTiming() {
  return { nominal_sample: 0, data_sample: 0, device_clock: false }
}

export function defaultPort() {
  return { ...portTiming(), mode: 'monitor', channel: 1, port: 0, rate: 500, data_rate: 2000, fd: false }
}

// The payload length of a `detail` reply, from its frame or else from its hex text.
export function payloadLength(detail) {
  if (Array.isArray(detail?.frame?.data)) return detail.frame.data.length
  const text = String(detail?.data ?? '').replace(/\s+/g, '')
  return Math.floor(text.length / 2)
}

// The path an operation was given: the path itself, or what the view's function that asks for it
// answers (null or '' when the user cancelled).
export async function chosenPath(path) {
  return typeof path === 'function' ? await path() : path
}
