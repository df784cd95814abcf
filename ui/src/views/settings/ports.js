// The port form's decisions: the texts of an adapter entry, what a scan leaves chosen, the mode
// reset and the options that depend on the chosen port.

export const RATES = [125, 250, 500, 1000]
export const DATA_RATES = [2000, 4000, 8000]
export const HEIGHTS = [24, 26, 30, 36]

export const portHex = (port) => Number(port).toString(16)
export const portLabel = (p) => ` PCAN-USB · 0x${portHex(p.port)} ${p.fd ? 'FD' : ''}`

// The form after a mode reset: monitor, classic, and channel 1 on the virtual bus.
export function resetMode(port) {
  return { ...port, mode: 'monitor', fd: false, ...(Number(port.port) === 0 ? { channel: 1 } : {}) }
}

// The message line and the port record after a scan answered with `reply`.
export function afterScan(port, reply) {
  const ports = Array.isArray(reply?.ports) ? reply.ports : []
  const found = `找到 ${ports.length} 个可用 USB 通道`
  const message = reply?.message ? `${found}。${reply.message}` : found
  let next = port
  if (!ports.some((p) => p.port === port.port)) {
    next = resetMode({ ...port, port: ports.length === 1 ? ports[0].port : 0 })
  }
  return { ports, message, port: next }
}

// The default arbitration sample point shown for a rate.
export const defaultSampleText = (rate) => ` 默认 · ${Number(rate) === 1000 ? '75' : '81.25'}% `
