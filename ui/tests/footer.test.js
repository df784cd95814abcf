import { afterEach, describe, expect, it } from 'vitest'
import FooterBar from '../src/views/root/FooterBar.vue'
import { installFake } from './fake.js'
import { mountView, settle } from './mount.js'

let view

afterEach(() => view?.unmount())

describe('footer', () => {
  it('shows the frames the live log dropped, and nothing while it has dropped none', async () => {
    installFake({})
    const meta = { count: 3500000, duration: 1, events: [], channels: [1], source: '' }
    view = mountView(FooterBar, (s) => {
      s.state = { bus: { mode: 'virtual' }, generation: 1 }
      s.meta = meta
    })
    await settle()
    expect(view.el.textContent).not.toContain('滚动移除')
    view.store.meta = { ...meta, dropped: 1250000 }
    await settle()
    expect(view.el.textContent).toContain('滚动移除 1,250,000 帧')
  })
})
