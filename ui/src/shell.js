// The page's side of the desktop shell: one command channel (a script message handler that
// answers with a reply), events that the shell delivers by calling window.__kvEvent, and the
// window label that the shell sets before the page's scripts run. Tests replace the transport.

function hostTransport(cmd, args) {
  const handler = globalThis.window?.webkit?.messageHandlers?.kv
  if (!handler) return Promise.reject('桌面外壳不可用')
  return handler.postMessage(JSON.stringify({ cmd, args }))
}

let transport = hostTransport

// Replaces the command transport: fn(cmd, args) resolves with the reply text
// {"ok": value} or {"error": text}, as the shell sends it.
export function setTransport(fn) {
  transport = fn || hostTransport
}

// Sends one command; resolves with its JSON reply, rejects with the failure text.
export async function invoke(cmd, args = {}) {
  let text
  try {
    text = await transport(cmd, args)
  } catch (e) {
    throw typeof e === 'string' ? e : String(e?.message ?? e)
  }
  const reply = typeof text === 'string' ? JSON.parse(text) : text
  if (reply && Object.hasOwn(reply, 'error')) throw String(reply.error)
  return reply ? (reply.ok ?? null) : null
}

const listeners = new Map()

// Listens for a shell event; returns the function that stops listening.
export function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set())
  listeners.get(event).add(handler)
  return () => listeners.get(event)?.delete(handler)
}

// Called by the shell (and by tests) for every event sent to this window.
export function deliver(event, payload) {
  for (const handler of [...(listeners.get(event) || [])]) {
    try {
      handler(payload)
    } catch (e) {
      console.error(e)
    }
  }
}

if (typeof window !== 'undefined') window.__kvEvent = deliver

// Sends an event to every window, or to the window `target`.
export function emit(event, payload = null, target = null) {
  return invoke('emit', target ? { event, payload, target } : { event, payload })
}

export function windowLabel() {
  return (typeof window !== 'undefined' && window.__KV_WINDOW__) || 'main'
}

export const windowShow = () => invoke('window_show')
export const windowMinimize = () => invoke('window_minimize')
export const windowToggleMaximize = () => invoke('window_toggle_maximize')
export const windowClose = () => invoke('window_close')
export const windowStartDragging = () => invoke('window_start_dragging')
