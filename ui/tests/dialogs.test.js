import { afterEach, describe, expect, it } from 'vitest'
import Dialogs from '../src/views/dialogs/Dialogs.vue'
import { deferred, installFake } from './fake.js'
import { mountView, settle, typeInto } from './mount.js'
import { defaultSignal } from '../src/helpers/defaults.js'

const key = { id: 385, channel: 1, extended: false }
const signal = { ...defaultSignal(), tentative: false }
const message = { key, name: 'Motor_Status', len: 8, sender: 'MCU', fields: [signal] }
let view

function openSignal(store) {
  store.db = { messages: [message], files: [], warnings: [], nodes: [], bindings: {}, catalogs: {} }
  store.detail = {
    seq: 3,
    us: 1000,
    key,
    data: 'B8 0B 00 00 00 00 00 00',
    frame: { data: [184, 11, 0, 0, 0, 0, 0, 0] },
    active: [true],
  }
  store.edit(message, 0, signal)
}

afterEach(() => view?.unmount())

describe('signal dialog', () => {
  it('only the main button submits; numbers take any precision', async () => {
    const fake = installFake({
      preview: { value: 3000 },
      preview_curve: [],
      define: { messages: [message] },
      page: { count: 0, rows: [] },
    })
    view = mountView(Dialogs, openSignal)
    await settle()
    const submits = []
    view.el.querySelector('form').addEventListener('submit', () => submits.push(1))
    view.el.querySelector('.dialog .bits button').click()
    const onlyCurve = [...view.el.querySelectorAll('button')].find((b) =>
      b.textContent.includes('仅加入曲线'),
    )
    expect(onlyCurve.type).toBe('button')
    expect(submits).toEqual([])
    for (const label of ['比例', '偏移', '最小值', '最大值']) {
      const input = [...view.el.querySelectorAll('label')]
        .find((l) => l.textContent.startsWith(label))
        .querySelector('input')
      expect(input.getAttribute('step')).toBe('any')
    }
    expect(view.el.textContent).toContain('3,000 rpm')
    expect(fake.of('preview')[0].args.arg).toMatchObject({ key, data: 'B8 0B 00 00 00 00 00 00' })
  })

  it('a preview reply of an older round is dropped', async () => {
    const first = deferred()
    const replies = [first.promise, { value: 12 }]
    installFake({ preview: () => replies.shift() ?? { value: 12 }, preview_curve: [] })
    view = mountView(Dialogs, openSignal)
    await settle()
    view.store.draft.factor = 0.004
    await settle()
    first.resolve({ value: 3000 })
    await settle()
    expect(view.el.textContent).toContain('12 rpm')
    expect(view.el.textContent).not.toContain('3,000 rpm')
  })

  it('a failed preview shows its text and clears the value; a failed define keeps the dialog', async () => {
    installFake({
      preview: () => {
        throw '需要 8 字节'
      },
      preview_curve: [],
      define: () => {
        throw '信号越界'
      },
    })
    view = mountView(Dialogs, openSignal)
    await settle()
    expect(view.el.querySelector('.red').textContent).toBe('需要 8 字节')
    typeInto(
      [...view.el.querySelectorAll('label')]
        .find((l) => l.textContent.startsWith('单位'))
        .querySelector('input'),
      'r/min',
    )
    view.el.querySelector('.dialog .primary').click()
    await settle()
    expect(view.store.warning).toBe('信号越界')
    expect(view.store.modal).toBe('signal')
    expect(view.store.draft.unit).toBe('r/min')
  })

  it('a changed labels item with a second "=" is refused before anything is sent', async () => {
    const fake = installFake({ preview: { value: 1 }, preview_curve: [], define: { messages: [message] } })
    view = mountView(Dialogs, openSignal)
    await settle()
    const labels = view.el.querySelector('input[placeholder="0=正常, 1=超时"]')
    typeInto(labels, '0=a=b')
    view.el.querySelector('.dialog .primary').click()
    await settle()
    expect(view.store.warning).toBe('枚举格式应为 0=正常, 1=超时')
    expect(fake.of('define')).toHaveLength(0)
  })
})

describe('message, mark and DBC dialogs', () => {
  it('a message identifier that is not hexadecimal is refused in the dialog', async () => {
    const fake = installFake({ define: { messages: [] } })
    view = mountView(Dialogs, (s) => {
      s.modal = 'message'
    })
    await settle()
    const id = [...view.el.querySelectorAll('label')]
      .find((l) => l.textContent.startsWith('ID (HEX)'))
      .querySelector('input')
    typeInto(id, 'G00')
    view.el.querySelector('.dialog .primary').click()
    await settle()
    expect(view.store.warning).toBe('通道或十六进制 ID 无效')
    typeInto(id, '800')
    view.el.querySelector('.dialog .primary').click()
    await settle()
    expect(view.store.warning).toBe('ID 超出所选帧格式范围')
    expect(fake.of('define')).toHaveLength(0)
    typeInto(id, '0x1A0')
    view.el.querySelector('.dialog .primary').click()
    await settle()
    expect(fake.of('define')[0].args.arg).toMatchObject({
      update: false,
      message: { key: { id: 416, channel: 1 }, name: 'NewMessage', len: 8 },
    })
  })

  it('the mark dialog offers no interval when B equals A, and a failed mark keeps it open', async () => {
    const fake = installFake({
      mark: () => {
        throw '尚未提供 · mark'
      },
    })
    view = mountView(Dialogs, (s) => {
      s.detail = { seq: 7, us: 5000, key }
      s.b = 5000
      s.modal = 'mark'
    })
    await settle()
    expect(view.el.querySelector('input[type=checkbox]')).toBe(null)
    typeInto(view.el.querySelector('.dialog input[placeholder="事件名称"]'), '转速平台')
    view.el.querySelector('.dialog .primary').click()
    await settle()
    expect(fake.of('mark')[0].args.arg).toEqual({ time: 5000, name: '转速平台', focus: 7 })
    expect(view.store.warning).toBe('尚未提供 · mark')
    expect(view.store.modal).toBe('mark')
  })

  it('cancelling the DBC file dialog leaves the dialog open', async () => {
    const fake = installFake({ dialog_open: null })
    view = mountView(Dialogs, (s) => {
      s.modal = 'dbc'
    })
    await settle()
    view.el.querySelector('.dialog .primary').click()
    await settle()
    expect(fake.of('dialog_open')).toHaveLength(1)
    expect(fake.of('dbc')).toHaveLength(0)
    expect(view.store.modal).toBe('dbc')
  })
})
