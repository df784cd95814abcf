import { afterEach, describe, expect, it } from 'vitest'
import Database from '../src/views/database/Database.vue'
import Properties from '../src/views/database/Properties.vue'
import Library from '../src/views/library/Library.vue'
import SyncLogs from '../src/views/library/SyncLogs.vue'
import Analysis from '../src/views/analysis/Analysis.vue'
import Sidebar from '../src/views/analysis/Sidebar.vue'
import { deferred, installFake } from './fake.js'
import { mountView, settle, typeInto } from './mount.js'

const key = { id: 385, channel: 1, extended: false }
const fields = [
  {
    name: 'MotorSpeed',
    start: 0,
    bits: 16,
    little: true,
    unit: 'rpm',
    factor: 1,
    offset: 0,
    props: { comment: '', values: {} },
  },
  {
    name: 'MotorTemp',
    start: 16,
    bits: 8,
    little: true,
    unit: '°C',
    factor: 1,
    offset: 0,
    props: { comment: '', values: {} },
  },
]
const db = () => ({
  messages: [
    { key, name: 'Motor_Status', len: 8, sender: 'MCU', fields, props: { comment: '', values: {} } },
  ],
  files: [],
  warnings: [],
  nodes: ['MCU'],
  bindings: {},
  catalogs: {},
  channel_nodes: { 1: ['MCU'] },
})
const preview = (data, values) => ({ frame: { data }, values, active: values.map(() => true), data: '' })
let view
afterEach(() => view?.unmount())

describe('database view', () => {
  it('a message without frames shows the all-zero payload decoded', async () => {
    const fake = installFake({ sample: null, message_preview: preview([0, 0, 0, 0, 0, 0, 0, 0], [0, 0]) })
    view = mountView(Database, (s) => {
      s.db = db()
    })
    await settle()
    expect(fake.of('sample')[0].args.arg).toEqual({ key })
    expect(fake.of('message_preview')[0].args.arg).toEqual({ key, data: '00 00 00 00 00 00 00 00' })
    expect(view.el.querySelector('.detail textarea').value).toBe('00 00 00 00 00 00 00 00')
  })

  it('a failed preview keeps the last values; replies in reverse order leave the later edit', async () => {
    const slow = deferred()
    const answers = {
      '01 02': () => {
        throw '需要 8 字节'
      },
      A: () => slow.promise,
      B: () => preview([2, 0, 0, 0, 0, 0, 0, 0], [2, 0]),
    }
    installFake({
      sample: preview([184, 11, 42, 0, 0, 0, 0, 0], [3000, 42]),
      message_preview: (arg) => answers[arg.data](),
    })
    view = mountView(Database, (s) => {
      s.db = db()
      s.detail = { seq: 6173, us: 1, key }
    })
    await settle()
    const area = view.el.querySelector('.detail textarea')
    typeInto(area, '01 02')
    await settle()
    expect(view.el.querySelector('.detail').textContent).toContain('需要 8 字节 · 保留上次有效值')
    expect(view.el.querySelector('.detail .big').textContent).toBe('3,000 rpm')
    typeInto(area, 'A')
    typeInto(area, 'B')
    await settle()
    slow.resolve(preview([1, 0, 0, 0, 0, 0, 0, 0], [1, 0]))
    await settle()
    expect(view.el.querySelector('.detail .big').textContent).toBe('2 rpm')
    expect(view.el.querySelector('.detail').textContent).not.toContain('保留上次有效值')
  })

  it('in review the editing entries are disabled, saving and the attributes stay usable', async () => {
    installFake({ sample: null, message_preview: preview([0], [0, 0]) })
    view = mountView(Database, (s) => {
      s.db = db()
      s.review = true
    })
    await settle()
    const button = (text) => [...view.el.querySelectorAll('button')].find((b) => b.textContent.includes(text))
    expect(
      ['导入 DBC', '新建报文', '新建信号', '编辑信号', '创建发送任务'].map((t) => button(t).disabled),
    ).toEqual([true, true, true, true, true])
    expect([button('另存 DBC').disabled, button('高级属性').disabled]).toEqual([false, false])
  })
})

describe('attribute dialog', () => {
  it('a refused apply stays open with the text; a successful one replaces the database', async () => {
    let refuse = true
    const fake = installFake({
      properties: (arg) => {
        if (refuse) throw '属性值超出范围'
        return { ...db(), messages: [{ ...db().messages[0], props: arg.message }] }
      },
    })
    view = mountView(Properties, (s) => {
      s.db = db()
      s.modal = 'properties'
    })
    await settle()
    typeInto(view.el.querySelector('.advancedDb .comment'), 'Drive A')
    view.el.querySelector('.saveProperties').click()
    await settle()
    expect(view.el.querySelector('.cover-foot .red').textContent).toBe('属性值超出范围')
    expect(view.store.modal).toBe('properties')
    expect(view.store.db.messages[0].props.comment).toBe('')
    refuse = false
    view.el.querySelector('.saveProperties').click()
    await settle()
    expect(fake.of('properties')[1].args.arg.message.comment).toBe('Drive A')
    expect(view.store.db.messages[0].props.comment).toBe('Drive A')
    expect([view.store.modal, view.store.toast]).toEqual(['', '属性已应用到工程'])
  })
})

describe('log library', () => {
  const logs = (n) =>
    Array.from({ length: n }, (_, i) => ({
      name: `l${i}.asc`,
      path: `/l${i}.asc`,
      count: 1,
      duration: 1,
      missing: i === 1,
    }))

  it('a missing log cannot be chosen; eight chosen logs disable the comparison', async () => {
    installFake({})
    view = mountView(Library, (s) => {
      s.assets = { label: '', logs: logs(9) }
      s.meta = { count: 5, duration: 1, events: [], channels: [1], source: '/run.asc' }
    })
    await settle()
    const boxes = [...view.el.querySelectorAll('tbody input[type=checkbox]')]
    expect(boxes[2].disabled).toBe(true) // the current log first, then l0, l1 (missing)
    expect(view.el.querySelector('.syncLogs').disabled).toBe(true) // 8 chosen
    boxes[1].click()
    await settle()
    expect(view.el.querySelector('.syncLogs').disabled).toBe(false)
    expect(view.el.textContent).toContain('重新定位')
  })

  it('adds several logs from one dialog', async () => {
    const fake = installFake({
      dialog_open: ['/a.asc', '/b.blf'],
      logs_add: { label: '', logs: [] },
    })
    view = mountView(Library, () => {})
    await settle()
    ;[...view.el.querySelectorAll('button')].find((b) => b.textContent.includes('批量添加')).click()
    await settle()
    expect(fake.of('dialog_open')[0].args.multiple).toBe(true)
    expect(fake.of('logs_add')[0].args.arg).toEqual({ paths: ['/a.asc', '/b.blf'] })
  })
})

describe('comparison panel', () => {
  it('an open that answers after the panel closed is closed again with its token', async () => {
    const opened = deferred()
    const fake = installFake({ overlay_open: () => opened.promise, overlay_close: null })
    view = mountView(
      SyncLogs,
      (s) => {
        s.db = db()
        s.assets = {
          label: '',
          logs: [{ name: 'b.asc', path: '/b.asc', count: 1, duration: 1, missing: false }],
        }
      },
      { logs: [0] },
    )
    await settle()
    view.el.querySelector('.loadOverlay').click()
    await settle()
    const token = fake.of('overlay_open')[0].args.arg.token
    expect(view.store.importing).toBe(true)
    view.unmount()
    view = null
    opened.resolve([{ count: 1, first: 0, last: 10, anchor: null }])
    await settle()
    expect(fake.of('overlay_close').map((c) => c.args.arg.token)).toEqual([token, token])
  })

  it('validation and alignment failures show in the hint', async () => {
    installFake({
      overlay_open: [
        { count: 3, first: 0, last: 10, anchor: null },
        { count: 3, first: 0, last: 10, anchor: null },
      ],
    })
    view = mountView(
      SyncLogs,
      (s) => {
        s.db = db()
        s.assets = {
          label: '',
          logs: [{ name: 'b.asc', path: '/b.asc', count: 1, duration: 1, missing: false }],
        }
      },
      { logs: [0] },
    )
    await settle()
    typeInto(view.el.querySelector('.controls input'), 'xyz')
    view.el.querySelector('.loadOverlay').click()
    await settle()
    expect(view.el.querySelector('.hint').textContent.trim()).toBe('请核对十六进制 ID 和通道号')
    typeInto(view.el.querySelector('.controls input'), '181')
    const mode = view.el.querySelectorAll('.controls select')[1]
    mode.value = 'anchor'
    mode.dispatchEvent(new Event('change'))
    view.el.querySelector('.loadOverlay').click()
    await settle()
    expect(view.el.querySelector('.hint').textContent.trim()).toBe('请先在各日志选中对齐帧，或改用首样本对齐')
    expect(view.store.warning).toBe('')
  })
})

describe('analysis view', () => {
  it('an invalid filter never reaches the back-end; the old rows stay and the chips say why', async () => {
    const rows = [
      {
        seq: 0,
        us: 0,
        timed: true,
        key,
        dir: 'Rx',
        error: false,
        remote: null,
        name: 'M',
        dlc: 8,
        fd: false,
        data: '00',
      },
    ]
    const fake = installFake({
      page: { start: 0, rows, pos: 0, seq: 0, count: 1, hits: 1 },
      detail: { seq: 0, us: 0, key, data: '00', active: [] },
      stats: [],
    })
    view = mountView(Analysis, (s) => {
      s.page = { start: 0, rows, pos: 0, seq: 0, count: 1, hits: 1 }
    })
    await settle()
    typeInto(view.el.querySelector('#search'), '180, abc-')
    await new Promise((r) => setTimeout(r, 150))
    await settle()
    expect(fake.of('page')).toHaveLength(0)
    expect(view.el.querySelector('.invalid').textContent).toBe('请用逗号分隔 ID 或范围 · 暂未应用')
    expect(view.store.page.rows).toHaveLength(1)
    typeInto(view.el.querySelector('#search'), '180-181')
    await new Promise((r) => setTimeout(r, 150))
    await settle()
    expect(fake.of('page')).toHaveLength(1)
    expect(fake.of('page')[0].args.arg.filter.query).toBe('180-181')
  })
})

describe('analysis panels', () => {
  const setWidth = (w) => Object.defineProperty(window, 'innerWidth', { value: w, configurable: true })
  const shown = window.innerWidth
  afterEach(() => setWidth(shown))

  it('the side bar and inspector widths follow the window, from the hidden page to every resize', async () => {
    installFake({ page: { start: 0, rows: [], pos: 0, seq: 0, count: 0, hits: 0 }, stats: [] })
    setWidth(600) // the page is laid out in the hidden window before it is shown
    view = mountView(Analysis)
    await settle()
    const widths = () =>
      [view.el.querySelector('.sidebar'), view.el.querySelector('.inspector')].map((e) => e.style.width)
    expect(widths()).toEqual(['155px', '255px'])
    const resize = async (w) => {
      setWidth(w)
      window.dispatchEvent(new Event('resize'))
      await settle()
    }
    await resize(1440)
    expect(widths()).toEqual(['210px', '320px'])
    view.store.sidebarWidth = 400
    view.store.inspectorWidth = 500
    await resize(1050) // a stored width is held within 24 % and 32 % of the window as it is now
    expect(widths()).toEqual(['252px', '336px'])
  })

  it("a mark's long name beside a time with microseconds keeps its whole text and the room to wrap", async () => {
    view = mountView(Sidebar, (s) => {
      s.meta = { ...s.meta, events: [{ name: 'MyMarkWithALongName', us: 30700 }] }
    })
    await settle()
    const entry = [...view.el.querySelectorAll('.entry')].find((e) => e.title === 'MyMarkWithALongName')
    // No layout here: the name is not cut by the view itself, the time stands apart from it, and
    // the entry is the mark entry whose time moves under a name that needs the room.
    expect(entry.querySelector('.ellipsis').textContent).toBe('MyMarkWithALongName')
    expect(entry.querySelector('.aside').textContent).toBe('0.030700')
    expect(entry.classList.contains('mark')).toBe(true)
  })
})

describe('inspector', () => {
  const detail = {
    seq: 3,
    us: 1000,
    key,
    dir: 'Rx',
    data: 'B8 0B 2A 00 00 00 00 00',
    frame: { data: [184, 11, 42, 0, 0, 0, 0, 0], source: 'x' },
    active: [true, true],
    values: [3000, 42],
  }

  it('a dragged bit range is previewed on the frame; a failed preview reads 数据不足', async () => {
    const answers = [{ value: 11 }]
    const fake = installFake({
      preview: () => {
        const a = answers.shift()
        if (!a) throw 'bad'
        return a
      },
    })
    view = mountView((await import('../src/views/analysis/Inspector.vue')).default, (s) => {
      s.db = db()
      s.detail = detail
      s.pick(fields[0], 0)
    })
    await settle()
    const cells = [...view.el.querySelectorAll('.bits .cell')]
    const cell = (pos) => cells.find((c) => c.title.startsWith(`bit ${pos} `))
    cell(7).dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, buttons: 1 }))
    cell(8).dispatchEvent(new PointerEvent('pointerenter', { bubbles: true, buttons: 1 }))
    await settle()
    expect([view.store.selection.start, view.store.selection.bits, view.store.index]).toEqual([0, 16, -1])
    expect(view.store.selection.name).toBe('MotorSpeed') // the motor speed position keeps its name
    expect(view.el.querySelector('.free').textContent).toContain('11 rpm')
    cell(3).dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, buttons: 1 }))
    await settle()
    expect(view.store.selection).toMatchObject({ name: 'Bits_3_1', start: 3, bits: 1 })
    expect(view.el.querySelector('.free').textContent).toContain('数据不足')
    expect(fake.of('preview').at(-1).args.arg).toMatchObject({
      data: detail.data,
      field: { start: 3, bits: 1 },
    })
    expect(view.store.warning).toBe('')
  })
})
