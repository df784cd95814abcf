// Injected by program_test.sh into window `main` of a smoke-mode run (through the shell's
// KELVORAN_SHELL_TEST hook). It holds back the page's own smoke driver at its first page image,
// then checks on the laid-out page that every entry of the export menu, the project menu and the
// frame table's context menu is what the pointer meets and acts on a click, drives the transmit,
// simulation and settings views through the real back-end the way a user does (clicks and inputs
// on the page), takes one page image of each and ends the run with "done" and its checks; one
// "KVPROBE" line per check goes to the console.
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

  // The save dialog that the export menu opens answers with this file in the working directory.
  const EXPORT_FILE = 'menu-export.csv'
  const saves = []
  proto.postMessage = function (text) {
    const m = JSON.parse(text)
    if (m.cmd === 'verify') {
      if (!started) {
        started = true
        // The driver waits on the reply below from now on: the probe has the page to itself.
        Promise.resolve().then(run)
      }
      return new Promise(() => {})
    }
    if (m.cmd === 'dialog_save') {
      saves.push(m.args)
      return Promise.resolve(JSON.stringify({ ok: EXPORT_FILE }))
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

  // The entries of an open menu that the pointer does not meet at their centre (another element,
  // or a clipped part of the page, is there instead).
  function hidden(menu) {
    return [...menu.querySelectorAll('button')].filter((b) => {
      const r = b.getBoundingClientRect()
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
      return !(r.width > 0 && r.height > 0 && at && b.contains(at))
    })
  }
  const entries = (menu) => [...(menu?.querySelectorAll('button') ?? [])]
  const names = (list) => list.map((b) => b.textContent.trim()).join(', ')
  // A click where the pointer meets the entry: a press, then the click, on what lies there.
  function clickOn(entry) {
    const r = entry.getBoundingClientRect()
    const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
    at.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }))
    at.click()
  }

  async function menus() {
    const s = store()
    await s.load('demo')
    await tab(0)

    button('导出').click()
    await until(() => entries($('.dropdown')).length === 3, 3000)
    let menu = $('.dropdown')
    check('the export menu opens with its three entries', entries(menu).length === 3, names(entries(menu)))
    check('every export entry is where the pointer meets it', menu && hidden(menu).length === 0, names(hidden(menu ?? $('body'))))
    const csv = entries(menu).find((b) => b.textContent.includes('CSV'))
    clickOn(csv)
    const exported = await until(() => s.toast.includes(`已导出 · ${EXPORT_FILE}`), 5000)
    check('a click on the CSV entry exports the log', exported && saves.at(-1)?.defaultName === 'capture.csv' && !$('.dropdown'),
      `${s.toast} ${JSON.stringify(saves.at(-1) ?? null)}`)

    $('.project').click()
    await until(() => entries($('.dropdown')).length === 10, 3000)
    menu = $('.dropdown')
    check('the project menu opens with its ten entries', entries(menu).length === 10, names(entries(menu)))
    check('every project menu entry is where the pointer meets it', menu && hidden(menu).length === 0, names(hidden(menu ?? $('body'))))
    clickOn(entries(menu).find((b) => b.textContent.trim() === '工程设置'))
    await until(() => s.tab === 5 && !$('.dropdown'), 3000)
    check('a click on 工程设置 shows the settings and closes the menu', s.tab === 5 && !$('.dropdown'), `tab ${s.tab}`)

    await tab(0)
    const row = $$('.frame')[2]
    const r = row.getBoundingClientRect()
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 200, clientY: r.top + r.height / 2 }))
    await until(() => entries($('.context')).length === 4, 3000)
    menu = $('.context')
    check('the context menu opens with its four entries', entries(menu).length === 4, names(entries(menu)))
    check('every context menu entry is where the pointer meets it', menu && hidden(menu).length === 0, names(hidden(menu ?? $('body'))))
    clickOn(entries(menu).find((b) => b.textContent.trim() === '添加事件'))
    await until(() => s.modal === 'mark' && !$('.context'), 3000)
    check('a click on 添加事件 opens the mark dialog and closes the menu', s.modal === 'mark' && !$('.context'), `modal ${s.modal}`)
    s.modal = ''
    await sleep(100)
  }

  async function transmit() {
    const s = store()
    await tab(1)
    button('连接虚拟总线').click()
    check('transmit connects the virtual bus', await until(() => s.mode === 'virtual', 5000), s.mode)
    await until(() => [...(labelled('目标通道')?.options ?? [])].some((o) => o.value === 'vCAN 1'), 3000)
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
    await until(() => $$('.rules tr')[6].classList.contains('active'), 3000)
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
    await until(() => $('[data-node-error]')?.textContent.includes('缺少 ACK'), 3000)
    check('the node shows its last error', $('[data-node-error]')?.textContent.includes('缺少 ACK'),
      $('[data-node-error]')?.textContent)
    await shot('bitTiming')
    $('.openBits').click()
    const faulty = await until(() => !!$('.bitDialog .history button.faulty'), 3000)
    $('.bitDialog .history button.faulty')?.click()
    await until(() => $('.bitDialog')?.textContent.includes('重发成功'), 3000)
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
    await until(() => s.port.mode === 'monitor' && labelled('工作模式').value === 'monitor', 3000)
    check('a line loss returns the form to the virtual bus in mode monitor',
      dropped && s.port.port === 0 && s.port.mode === 'monitor' && labelled('工作模式').value === 'monitor',
      JSON.stringify(s.port))
  }

  async function run() {
    for (const stage of [menus, transmit, simulation, bitLevel, settings]) {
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
