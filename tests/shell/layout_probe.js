// Injected by program_test.sh into window `main` of a plain run whose window the test has resized
// to the minimum size, 1050 × 680 (resize_window.py). It checks on the laid-out page that the
// analysis view's panels follow the shown window, that a mark's name keeps its room beside a time
// with microseconds, that the inspector shows bit 0 of the matrix and its buttons while it scrolls,
// and that every visible control there is what the pointer meets; one "KVPROBE" line per check
// goes to the console, then the window closes.
(() => {
  const WIDTH = 1050
  const HEIGHT = 680
  const handler = window.webkit.messageHandlers.kv
  const send = handler.postMessage.bind(handler)
  const call = (cmd, args = {}) => send(JSON.stringify({ cmd, args })).then((t) => JSON.parse(t))
  const results = []
  const check = (name, ok, detail = '') => {
    results.push({ name, ok: !!ok })
    console.log(`KVPROBE ${ok ? 'ok' : 'FAIL'} ${name}${detail ? ' · ' + detail : ''}`)
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
  async function until(fn, ms, step = 50) {
    for (let waited = 0; waited < ms; waited += step) {
      if (await fn()) return true
      await sleep(step)
    }
    return false
  }
  const store = () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('desk')
  const $ = (sel) => document.querySelector(sel)
  const $$ = (sel) => [...document.querySelectorAll(sel)]
  const button = (text) => $$('button').find((b) => b.textContent.trim() === text)
  const width = (el) => Math.round(parseFloat(getComputedStyle(el).width))

  // Whether the pointer at (x, y) meets `el`.
  const meets = (el, x, y) => {
    const at = document.elementFromPoint(x, y)
    return !!at && el.contains(at)
  }
  const centreMet = (el) => {
    const r = el.getBoundingClientRect()
    return r.width > 0 && r.height > 0 && meets(el, r.left + r.width / 2, r.top + r.height / 2)
  }
  const label = (el) => el.textContent.trim() || el.title || el.placeholder || el.className
  // Whether the centre of `el` lies inside every scrolling box around it (else it is scrolled away,
  // not covered).
  function scrolledIn(el) {
    const r = el.getBoundingClientRect()
    const x = r.left + r.width / 2
    const y = r.top + r.height / 2
    for (let p = el.parentElement; p; p = p.parentElement) {
      if (!/(auto|scroll|hidden)/.test(getComputedStyle(p).overflow)) continue
      const b = p.getBoundingClientRect()
      const left = b.left + p.clientLeft
      const top = b.top + p.clientTop
      if (x < left || x > left + p.clientWidth || y < top || y > top + p.clientHeight) return false
    }
    return true
  }
  // The visible controls inside `root` that the pointer does not meet at their centre.
  function missed(root) {
    return [...root.querySelectorAll('button, input, select')].filter((el) => {
      const r = el.getBoundingClientRect()
      return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden' && scrolledIn(el) && !centreMet(el)
    })
  }
  // The width of `text` in the font of `el`.
  function textWidth(el, text) {
    const probe = document.createElement('span')
    probe.style.cssText = `position:absolute;visibility:hidden;white-space:nowrap;font:${getComputedStyle(el).font}`
    probe.textContent = text
    document.body.appendChild(probe)
    const w = probe.getBoundingClientRect().width
    probe.remove()
    return w
  }

  async function panels() {
    const s = store()
    check('the window is at the minimum size', window.innerWidth === WIDTH && window.innerHeight === HEIGHT,
      `${window.innerWidth} × ${window.innerHeight}`)
    // The defaults, within 24 % and 32 % of the shown window (the page was laid out hidden first).
    check('the side bar and the inspector have their default widths in the shown window',
      width($('.sidebar')) === 210 && width($('.inspector')) === 320,
      `${width($('.sidebar'))} / ${width($('.inspector'))}`)
    for (const [advanced, name] of [[false, 'one filter row'], [true, 'both filter rows']]) {
      s.advanced = advanced
      await sleep(200)
      const lost = missed($('.analysis'))
      check(`every analysis control is where the pointer meets it (${name})`, lost.length === 0,
        lost.map(label).join(', '))
    }
    s.advanced = false
  }

  async function marks() {
    const s = store()
    const LONG = 'MyMarkWithALongName'
    await s.action('mark', { time: 30700, name: 'MyMark' })
    await s.action('mark', { time: 30701, name: LONG })
    const entry = (name) => $$('.sidebar .entry').find((e) => e.querySelector('.ellipsis')?.textContent === name)
    await until(() => entry('MyMark') && entry(LONG), 3000)
    for (const [stored, name] of [[0, 'default'], [155, 'narrowest']]) {
      s.sidebarWidth = stored
      await sleep(200)
      const short = entry('MyMark')
      const long = entry(LONG)
      if (!short || !long) {
        check(`the marks are listed (${name} side bar)`, false, $('.sidebar').textContent)
        continue
      }
      const shortName = short.querySelector('.ellipsis')
      const longName = long.querySelector('.ellipsis')
      const times = [short, long].map((e) => e.querySelector('.aside'))
      check(`a mark's time with microseconds is shown whole (${name} side bar)`,
        times.every((t) => t.textContent === (t === times[0] ? '0.030700' : '0.030701') &&
          t.scrollWidth <= t.clientWidth && t.getBoundingClientRect().right <= t.parentElement.getBoundingClientRect().right),
        times.map((t) => `${t.textContent} ${t.scrollWidth}/${t.clientWidth}`).join(', '))
      check(`"MyMark" beside 0.030700 is shown whole (${name} side bar)`, shortName.scrollWidth <= shortName.clientWidth,
        `${shortName.scrollWidth}/${shortName.clientWidth}`)
      const four = textWidth(longName, `${LONG.slice(0, 4)}…`)
      check(`a long mark name keeps more than three letters (${name} side bar)`, longName.clientWidth >= four,
        `${longName.clientWidth} px for the name, ${Math.ceil(four)} px for four letters and the ellipsis`)
      long.scrollIntoView({ block: 'nearest' })
      short.scrollIntoView({ block: 'nearest' })
      await sleep(100)
      check(`the mark entries are where the pointer meets them (${name} side bar)`, centreMet(short) && centreMet(long))
    }
    s.sidebarWidth = 0
  }

  async function inspector() {
    const s = store()
    // Frames whose inspector is taller than the window leaves it: a multiplexed message with many
    // signals at both widths, a CAN FD frame (eight banks) in the narrowest inspector.
    const cases = [
      ['mux_demo', 0, 'multiplexed message', [0, 255]],
      ['dual_demo', 1, 'CAN FD frame', [255]],
    ]
    for (const [demo, seq, what, widths] of cases) {
      await s.load(demo)
      await s.select(seq)
      await until(() => s.detail?.seq === seq && $('.inspector-body .matrix'), 3000)
      for (const stored of widths) {
        const name = stored ? 'narrowest' : 'default'
        s.inspectorWidth = stored
        await sleep(300)
        const body = $('.inspector-body')
        const where = `${what}, ${name} inspector`
        body.scrollTop = 0
        await sleep(100)
        check(`the inspector scrolls vertically (${where})`, body.scrollHeight > body.clientHeight,
          `${body.scrollHeight} > ${body.clientHeight}`)
        check(`the inspector has nothing to scroll sideways (${where})`, body.scrollWidth <= body.clientWidth,
          `${body.scrollWidth} <= ${body.clientWidth}`)
        const box = body.getBoundingClientRect()
        const right = box.left + body.clientLeft + body.clientWidth
        const zero = $$('.inspector-body .cell').filter((c) => /^bit \d+ /.test(c.title) && Number(c.title.split(' ')[1]) % 8 === 0)
        check(`column 0 of the bit matrix is visible (${where})`,
          zero.length > 0 && zero.every((c) => c.getBoundingClientRect().right <= right && centreMet(c)),
          zero.map((c) => `${c.title.trim()} right ${Math.round(c.getBoundingClientRect().right)}`).join(', ') + ` · view right ${Math.round(right)}`)
        // Scrolled to the top and to the end: the centre of each button and the points just inside
        // its top and bottom edges, wherever they lie inside the panel, are the button's.
        for (const [top, at] of [[0, 'top'], [body.scrollHeight, 'end']]) {
          body.scrollTop = top
          await sleep(100)
          for (const text of ['加入曲线', '编辑信号']) {
            const b = button(text)
            const r = b.getBoundingClientRect()
            const ys = [r.top + r.height / 2, r.top + 2, r.bottom - 2].filter((y) => y >= box.top && y < box.bottom)
            const lost = ys.filter((y) => !meets(b, r.left + r.width / 2, y)).map(Math.round)
            check(`the pointer meets "${text}" scrolled to the ${at} (${where})`, (at === 'top' || ys.length > 0) && lost.length === 0,
              `missed at y ${JSON.stringify(lost)}; button ${Math.round(r.top)}–${Math.round(r.bottom)}, panel ${Math.round(box.top)}–${Math.round(box.bottom)}`)
          }
        }
        const lost = missed($('.inspector'))
        check(`every inspector control in view is where the pointer meets it (${where})`, lost.length === 0,
          lost.map(label).join(', '))
      }
      s.inspectorWidth = 0
    }
  }

  async function run() {
    await until(() => window.innerWidth === WIDTH && window.innerHeight === HEIGHT, 10000)
    await sleep(300)
    for (const stage of [panels, marks, inspector]) {
      try {
        await stage()
      } catch (e) {
        check(`${stage.name} ran`, false, e && e.stack ? e.stack : e)
      }
    }
    const failed = results.filter((r) => !r.ok).length
    console.log(`KVPROBE end ${results.length - failed} passed, ${failed} failed`)
    await call('window_close')
  }

  // The page shows its window once it has booted; the probe starts a moment later.
  handler.postMessage = (text) => {
    if (JSON.parse(text).cmd === 'window_show') setTimeout(run, 400)
    return send(text)
  }
})()
