// Injected by program_test.sh into window `main` before the page's own scripts (through the
// shell's KELVORAN_SHELL_TEST hook). It watches the page's commands, then checks the shell's
// commands from inside the page and prints one "KVPROBE" line per check on the console.
(() => {
  const end = window.__KV_PROBE_END__ || 'close'  // "done", "failed" or "close"
  const handler = window.webkit.messageHandlers.kv
  const send = handler.postMessage.bind(handler)
  const call = (cmd, args = {}) => send(JSON.stringify({ cmd, args })).then((t) => JSON.parse(t))
  const results = []
  const check = (name, ok, detail = '') => {
    results.push({ name, ok: !!ok, detail: String(detail) })
    console.log(`KVPROBE ${ok ? 'ok' : 'FAIL'} ${name}${detail ? ' · ' + detail : ''}`)
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

  let bootReply = null
  let shownAfterBoot = null
  let plotClosed = 0
  let smoke = false

  call('window_is_visible').then((r) => check('hidden before boot', r.ok === false, JSON.stringify(r)))

  // Watch the page's own calls: note when it shows the window, and hold back the page's smoke
  // driver so that this probe decides how the run ends.
  handler.postMessage = (text) => {
    const m = JSON.parse(text)
    if (m.cmd === 'window_show' && shownAfterBoot === null) {
      shownAfterBoot = bootReply !== null
      setTimeout(run, 400)
    }
    if (m.cmd === 'verify') return new Promise(() => {})
    const reply = send(text)
    if (m.cmd === 'rpc' && m.args.action === 'boot') {
      reply.then((t) => { bootReply = JSON.parse(t) })
    }
    return reply
  }

  async function until(fn, ms) {
    for (let waited = 0; waited < ms; waited += 50) {
      if (await fn()) return true
      await sleep(50)
    }
    return false
  }

  async function run() {
    try {
      check('window shown after boot answered', shownAfterBoot === true)
      check('boot answered', bootReply && bootReply.ok && typeof bootReply.ok.title === 'string',
        JSON.stringify(bootReply).slice(0, 200))
      smoke = !!bootReply?.ok?.smoke
      check('root view shown', document.body.textContent.includes('分析') &&
        !document.body.textContent.includes('正在加载'), document.body.textContent.slice(0, 80))

      const events = window.__kvEvent
      window.__kvEvent = (event, payload) => {
        if (event === 'plot-closed') plotClosed += 1
        return events(event, payload)
      }

      const unknown = await call('no_such_command')
      check('unknown command refused', unknown.error === '未授权的命令 · no_such_command', JSON.stringify(unknown))
      const badArgs = await call('rpc', { action: 'init' })
      check('missing argument refused', typeof badArgs.error === 'string' && badArgs.error.includes('arg'), JSON.stringify(badArgs))
      const unknownAction = await call('rpc', { action: 'no_such_action', arg: {} })
      check('unknown action answered by the back-end', unknownAction.error === '未知操作 · no_such_action', JSON.stringify(unknownAction))

      const caseName = await call('verify', { name: 'Done', report: {} })
      check('verify Done', caseName.error === (smoke ? '无效页面' : '仅测试构建进程可用'), JSON.stringify(caseName))

      let violation = ''
      document.addEventListener('securitypolicyviolation', (e) => { violation = e.violatedDirective })
      let fetched = true
      try { await fetch('http://127.0.0.1:9/') } catch { fetched = false }
      await sleep(100)
      check('content policy blocks the network', !fetched && violation.startsWith('connect-src'), violation)

      const open = await call('plot_window')
      const opened = await until(async () => (await call('window_labels')).ok.includes('plot'), 5000)
      check('plot_window opens the plot window', open.ok === null && opened)
      await sleep(500)
      const close = await call('plot_window')
      const closed = await until(async () => !(await call('window_labels')).ok.includes('plot'), 5000)
      check('plot_window closes it again', close.ok === null && closed)
      check('main receives plot-closed', await until(async () => plotClosed === 1, 5000), `count ${plotClosed}`)

      if (!smoke) {
        const refused = await call('verify', { name: 'done', report: {} })
        check('verify refused without the flag', refused.error === '仅测试构建进程可用', JSON.stringify(refused))
      } else {
        const shot = await call('verify', { name: 'analysis', report: {} })
        check('verify analysis writes the page image', shot.ok === null, JSON.stringify(shot))
        // No one answers a dialog in a smoke run: each fails at once instead of waiting.
        for (const [cmd, args] of [['dialog_open', { filters: [] }], ['dialog_save', { defaultName: 'a.asc' }],
          ['dialog_ask', { message: '?' }]]) {
          const t0 = Date.now()
          const r = await call(cmd, args)
          check(`${cmd} refused in smoke mode`, r.error === '冒烟测试中不打开对话框' && Date.now() - t0 < 2000,
            JSON.stringify(r))
        }
      }
    } catch (e) {
      check('probe ran', false, e && e.stack ? e.stack : e)
    }
    const failed = results.filter((r) => !r.ok).length
    console.log(`KVPROBE end ${results.length - failed} passed, ${failed} failed`)
    if (end === 'close') await call('window_close')
    else await call('verify', { name: end, report: { probe: results } })
  }
})()
