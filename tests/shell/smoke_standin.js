// Injected by the program test into window `main` (through the shell's KELVORAN_SHELL_TEST hook)
// for the smoke run: until the back-end answers `status`, this answers it as an offline status
// with the current log's metadata, so that the pages are not captured under that warning.
(() => {
  const handler = window.webkit.messageHandlers.kv
  const send = handler.postMessage.bind(handler)
  const notYet = (reply) => typeof reply.error === 'string' && reply.error.startsWith('尚未提供')
  handler.postMessage = async (text) => {
    const m = JSON.parse(text)
    if (m.cmd !== 'rpc' || m.args.action !== 'status') return send(text)
    const reply = JSON.parse(await send(text))
    if (!notYet(reply)) return JSON.stringify(reply)
    const init = JSON.parse(await send(JSON.stringify({ cmd: 'rpc', args: { action: 'init', arg: {} } })))
    return JSON.stringify(init.ok ? { ok: { state: null, meta: init.ok.meta } } : init)
  }
})()
