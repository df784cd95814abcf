import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { menuPlace } from '../src/views/menus/place.js'
import Analysis from '../src/views/analysis/Analysis.vue'
import StatusStrip from '../src/views/root/StatusStrip.vue'
import { installFake, workspaceReply } from './fake.js'
import { mountView, settle, typeInto } from './mount.js'

const view = { width: 1440, height: 900 }
const size = { width: 220, height: 120 }
const rect = (left, top, width, height) => ({ left, top, right: left + width, bottom: top + height })

describe('menu placement', () => {
  it.each([
    ['under the anchor, right edges aligned', { anchor: rect(530, 60, 80, 30) }, { left: 390, top: 94 }],
    ['an anchor near the left edge stays inside', { anchor: rect(10, 60, 80, 30) }, { left: 4, top: 94 }],
    ['at a point', { at: { x: 600, y: 300 } }, { left: 600, top: 300 }],
    ['a point near the right and bottom edges', { at: { x: 1400, y: 880 } }, { left: 1216, top: 776 }],
  ])('%s', (_, where, place) => {
    expect(menuPlace({ ...where, size, view })).toEqual(place)
  })

  it('a menu larger than the window starts at its margin', () => {
    expect(menuPlace({ at: { x: 50, y: 50 }, size: { width: 2000, height: 1200 }, view })).toEqual({
      left: 4,
      top: 4,
    })
  })
})

let mounted
afterEach(() => {
  mounted?.unmount()
  mounted = null
})

describe('menus outside their view', () => {
  it('the export menu lives in the body, outside the clipping strip, and its entry exports', async () => {
    const fake = installFake({ dialog_save: null })
    const { Comp, menu } = stripWithMenu()
    mounted = mountView(Comp, (s) => {
      s.tab = 0
    })
    await settle()
    mounted.el.querySelector('[data-menu] button').click()
    await settle()
    expect(menu.value).toBe('export')
    const dropdown = document.querySelector('.dropdown')
    expect(dropdown.parentElement).toBe(document.body)
    expect(mounted.el.querySelector('.strip').contains(dropdown)).toBe(false)
    expect([...dropdown.querySelectorAll('button')].map((b) => b.textContent)).toEqual([
      '全部报文 · ASC',
      '全部报文 · CSV',
      '全部报文 · BLF',
    ])
    dropdown.querySelectorAll('button')[1].click()
    await settle()
    expect(menu.value).toBe('')
    expect(fake.of('dialog_save')).toHaveLength(1)
    expect(document.querySelector('.dropdown')).toBe(null)
  })

  it('the context menu leaves with its view when another tab is shown', async () => {
    const key = { channel: 1, id: 0x180, extended: false }
    const rows = [
      { seq: 0, us: 0, timed: true, key, dir: 'Rx', error: false, remote: null, dlc: 8, data: '00' },
    ]
    installFake({
      page: { start: 0, rows, pos: 0, seq: 0, count: 1, hits: 1 },
      detail: { seq: 0, us: 0, key, data: '00', active: [] },
      stats: [],
    })
    mounted = mountView(Analysis, (s) => {
      s.page = { start: 0, rows, pos: 0, seq: 0, count: 1, hits: 1 }
    })
    await settle()
    mounted.el
      .querySelector('.frame')
      .dispatchEvent(
        new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 300, clientY: 200 }),
      )
    await settle()
    const menu = document.querySelector('.context')
    expect(menu.parentElement).toBe(document.body)
    expect(menu.textContent).toContain('复制到发送任务')
    mounted.store.tab = 1
    await nextTick()
    expect(document.querySelector('.context')).toBe(null)
  })
})

describe('filter presets', () => {
  it('the preset name is emptied when another project is loaded', async () => {
    installFake({ page: { start: 0, rows: [], pos: null, seq: null, count: 0, hits: 0 } })
    mounted = mountView(Analysis)
    await settle()
    const name = mounted.el.querySelector('.presetName')
    typeInto(name, '转速反馈')
    await settle()
    expect(name.value).toBe('转速反馈')
    await mounted.store.applyWorkspace(workspaceReply({ title: '新工程' }))
    await settle()
    expect(mounted.el.querySelector('.presetName').value).toBe('')
  })
})

// The status strip with the root view's menu state around it.
function stripWithMenu() {
  const menu = ref('')
  const Comp = defineComponent({
    setup: () => () => h(StatusStrip, { menu: menu.value, onMenu: (m) => (menu.value = m) }),
  })
  return { Comp, menu }
}
