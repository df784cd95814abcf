// Injected by program_test.sh into window `main` of a smoke-mode run (through the shell's
// KELVORAN_SHELL_TEST hook). It holds back the page's own smoke driver at its first page image,
// then drives the transmit, simulation and settings views through the real back-end the way a
// user does (clicks and inputs on the page), takes one page image of each and ends the run with
// "done" and its checks; one "KVPROBE" line per check goes to the console.
(() => {
  // Each read of the handler may give a fresh wrapper: the page's calls are caught on the prototype.
  const handler = window.webkit.messageHandlers.kv
  const proto = Object.getPrototypeOf(handler)
  const post = proto.postMessage
  const send = (text) => post.call(window.webkit.messageHandlers.kv, text)
  const call = (cmd, args = {}) => send(JSON.stringify({ cmd, args })).then((t) => JSON.parse(t))
  const results = []
  const check = (name, ok, detail = '') => {
    results.push({ name, ok: !!ok, detail: String(detail) })
    console.log(`KVPROBE ${ok ? 'ok' : 'FAIL'} ${name}${detail ? ' · ' + detail : ''}`)
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
  const sent = []
  let started = false

  proto.postMessage = function (text) {
    const m = JSON.parse(text)
    if (m.cmd === 'verify') {
      if (!started) {
        started = true
        setTimeout(run, 300)
      }
      return new Promise(() => {})
    }
    if (m.cmd === 'rpc') sent.push(m.args)
    return post.call(this, text)
  }

  const store = () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('desk')
  const $ = (sel) => document.querySelector(sel)
  const $$ = (sel) => [...document.querySelectorAll(sel)]
  const button = (text) => $$('button').find((b) => b.textContent.trim() === text)
  const labelled = (text, tag = 'select') =>
    $$('label').find((l) => l.textContent.trim().startsWith(text))?.querySelector(tag)
  function choose(select, value) {
    select.value = String(value)
    select.dispatchEvent(new Event('change', { bubbles: true }))
  }
  async function until(fn, ms, step = 50) {
    for (let waited = 0; waited < ms; waited += step) {
      if (await fn()) return true
      await sleep(step)
    }
    return false
  }
  const polled = async (fn) => {
    await store().poll(true)
    return fn()
  }
  async function shot(name) {
    const warning = store().warning
    check(`no warning on ${name}`, !warning, warning)
    const reply = await call('verify', { name, report: {} })
    check(`page image ${name}`, reply.ok === null, JSON.stringify(reply))
  }
  async function tab(n) {
    store().tab = n
    await sleep(400)
  }

  async function transmit() {
    const s = store()
    await tab(1)
    button('连接虚拟总线').click()
    check('transmit connects the virtual bus', await until(() => s.mode === 'virtual', 5000), s.mode)
    await sleep(200)
    choose(labelled('目标通道'), 'vCAN 1')
    // Long enough to be seen running however slowly the machine polls.
    const count = labelled('次数', 'input')
    count.value = '100000'
    count.dispatchEvent(new Event('input', { bubbles: true }))
    await sleep(100)
    button('启动任务').click()
    const running = await until(() => polled(() => (s.bus?.jobs || []).some((j) => j.active)), 3000)
    const row = $('tr.job')
    check('the task runs as a job on vCAN 1', running && row?.textContent.includes('运行中') && row.textContent.includes('CAN 1'),
      row?.textContent)
    const send = sent.find((a) => a.action === 'send')?.arg
    check('send carries mode, channel and generation', send?.mode === 'virtual' && send.channel === 1 && send.generation > 0,
      JSON.stringify(send))
    await shot('transmit')
    $('.stopJob').click()
    const stopped = await until(() => polled(() => !(s.bus?.jobs || []).some((j) => j.active)), 3000)
    check('the job stops from its row', stopped && $('tr.job')?.textContent.includes('已停止'), $('tr.job')?.textContent)
    await s.action('disconnect')
  }

  async function simulation() {
    const s = store()
    await s.load('new')
    await tab(2)
    $('.heartbeat').click()
    await sleep(100)
    $('.startScene').click()
    const alarm = await until(
      () => polled(() => (s.meta.events || []).some((e) => String(e.name).includes('超时告警'))),
      5000,
    )
    const counts = (s.bus?.jobs || []).map((j) => j.sent)
    check('the heartbeat example ends with 5, 5 and 1 sent', alarm && JSON.stringify(counts) === '[5,5,1]',
      JSON.stringify(counts))
    check('no motor runs', !s.bus?.motor && !s.useMotor)
    await shot('simulation')
    $$('.rules tr')[6].click()
    await sleep(200)
    check('rules row 6 is the time-out alarm', $$('.rules tr')[6].classList.contains('active') &&
      $('.rules tr.active').textContent.includes('超时告警'))
    await shot('nodes')
    await s.action('stop')
    await s.action('disconnect')
  }

  async function bitLevel() {
    const s = store()
    await s.load('new')
    await tab(2)
    $('.bitExample').click()
    await sleep(100)
    $('.startScene').click()
    const paused = await until(() => polled(() => s.bus?.paused && s.bus?.wire?.timing?.detail), 3000)
    check('the bit-level example starts paused', paused, JSON.stringify(s.bus?.wire?.timing ?? null))
    $$('.stepClock')[0].click()
    const lane1 = () => s.bus?.wire?.lanes?.['1'] ?? {}
    await until(() => polled(() => lane1().delivered >= 2), 3000)
    const lane = lane1()
    check('one error and one retry on vCAN 1', lane.errors === 1 && lane.retries === 1 && !lane.failed && lane.delivered >= 2,
      JSON.stringify({ errors: lane.errors, retries: lane.retries, failed: lane.failed, delivered: lane.delivered }))
    $$('.rules tr')[5].click()
    await sleep(200)
    check('the node shows its last error', $('[data-node-error]')?.textContent.includes('缺少 ACK'),
      $('[data-node-error]')?.textContent)
    await shot('bitTiming')
    $('.openBits').click()
    const faulty = await until(() => !!$('.bitDialog .history button.faulty'), 3000)
    $('.bitDialog .history button.faulty')?.click()
    await sleep(200)
    const text = $('.bitDialog')?.textContent ?? ''
    check('the bit view shows the error flag, delimiter, bad ACK and the retry',
      faulty && $$('.bitDialog .Flag').length === 6 && $$('.bitDialog .Delimiter').length === 8 &&
        !!$('.bitDialog .Ack.bad') && text.includes('重发成功'),
      `flag ${$$('.bitDialog .Flag').length} delimiter ${$$('.bitDialog .Delimiter').length}`)
    await shot('bitError')
    $('.closeBits').click()
    await s.action('stop')
    await s.action('disconnect')
  }

  async function settings() {
    const s = store()
    await tab(5)
    s.port = { ...s.port, channel: 3 }
    await sleep(100)
    choose(labelled('工作模式'), 'virtual')
    await sleep(100)
    $('.connectPort').click()
    check('settings connects the virtual bus', await until(() => s.mode === 'virtual', 5000), s.mode)
    const connect = sent.filter((a) => a.action === 'connect').at(-1)?.arg
    check('the virtual bus is connected on channel 1', connect?.port?.channel === 1 && connect.port.mode === 'virtual',
      JSON.stringify(connect?.port))
    await sleep(200)
    await shot('settings')
    $('.simulateLoss').click()
    const dropped = await until(() => polled(() => s.mode === 'offline'), 3000)
    await sleep(200)
    check('a line loss returns the form to the virtual bus in mode monitor',
      dropped && s.port.port === 0 && s.port.mode === 'monitor' && labelled('工作模式').value === 'monitor',
      JSON.stringify(s.port))
  }

  async function run() {
    for (const stage of [transmit, simulation, bitLevel, settings]) {
      try {
        await stage()
      } catch (e) {
        check(`${stage.name} ran`, false, e && e.stack ? e.stack : e)
      }
    }
    const failed = results.filter((r) => !r.ok).length
    console.log(`KVPROBE end ${results.length - failed} passed, ${failed} failed`)
    await call('verify', { name: 'done', report: { probe: results } })
  }
})()
