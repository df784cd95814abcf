// A stand-in for the desktop shell: answers commands from a table and records every call.
import { setTransport } from '../src/shell.js'

export function workspaceReply(over = {}) {
  return {
    review: false,
    ui: {},
    assets: { label: '', logs: [] },
    missing: [],
    title: '电机台架',
    db: { messages: [], files: [], warnings: [], nodes: [], bindings: {}, catalogs: {} },
    meta: { count: 0, duration: 0, events: [], channels: [], source: '' },
    ...over,
  }
}

export function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// handlers: { [action or command]: value | (arg) => value | Promise }; a thrown text or a
// rejected promise becomes the failure text.
export function installFake(handlers = {}) {
  const calls = []
  setTransport(async (cmd, args) => {
    const name = cmd === 'rpc' ? args.action : cmd
    calls.push({ cmd, name, args: JSON.parse(JSON.stringify(args ?? {})) })
    const h = handlers[name]
    try {
      const value = typeof h === 'function' ? await h(cmd === 'rpc' ? args.arg : args) : h
      return JSON.stringify({ ok: value ?? null })
    } catch (e) {
      return JSON.stringify({ error: String(e) })
    }
  })
  return {
    calls,
    names: () => calls.map((c) => c.name),
    of: (name) => calls.filter((c) => c.name === name),
  }
}
