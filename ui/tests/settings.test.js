import { afterEach, describe, expect, it } from 'vitest'
import Settings from '../src/views/settings/Settings.vue'
import { afterScan } from '../src/views/settings/ports.js'
import { defaultPort } from '../src/store/records.js'
import { installFake, workspaceReply } from './fake.js'
import { mountView, settle } from './mount.js'

const statusOf = (mode, extra = {}) => ({
  state: { generation: 3, received: 0, submitted: 0, bus: { mode, channel: 1, jobs: [] }, ...extra },
  meta: { count: 0, duration: 0, events: [], channels: [], source: '' },
})

describe('scanning for adapters', () => {
  const cases = [
    ['one port found is chosen', 0, [{ port: 81, fd: true }], 81],
    ['two ports with the chosen one gone: the virtual bus', 82, [{ port: 81 }, { port: 83 }], 0],
    ['none found: the virtual bus', 81, [], 0],
    ['the chosen port still there stays', 83, [{ port: 81 }, { port: 83 }], 83],
  ]
  it.each(cases.map(([name, chosen, ports, expected]) => ({ name, chosen, ports, expected })))(
    '$name',
    ({ chosen, ports, expected }) => {
      const port = { ...defaultPort(), port: chosen, mode: 'hardware', fd: true, channel: 3 }
      const next = afterScan(port, { ports, message: '' })
      expect(next.port.port).toBe(expected)
      if (expected !== chosen) expect([next.port.mode, next.port.fd]).toEqual(['monitor', false])
      if (expected === 0) expect(next.port.channel).toBe(1)
    },
  )

  it('the message joins the count with the reply text', () => {
    expect(afterScan(defaultPort(), { ports: [], message: '无法加载' }).message).toBe(
      '找到 0 个可用 USB 通道。无法加载',
    )
  })
})

let view
afterEach(() => view?.unmount())
const buttonByText = (el, text) =>
  [...el.querySelectorAll('button')].find((b) => b.textContent.trim() === text)
const selectOf = (el, label) =>
  [...el.querySelectorAll('label')]
    .find((l) => l.textContent.trim().startsWith(label))
    .querySelector('select')
function choose(select, value) {
  select.value = String(value)
  select.dispatchEvent(new Event('change', { bubbles: true }))
}

describe('settings view', () => {
  it('connecting the virtual bus always sends channel 1', async () => {
    const fake = installFake({ connect: workspaceReply(), status: statusOf('virtual'), page: null })
    view = mountView(Settings, (s) => {
      s.port = { ...defaultPort(), channel: 3, mode: 'virtual' }
    })
    await settle()
    view.el.querySelector('.connectPort').click()
    await settle()
    const arg = fake.of('connect')[0].args.arg
    expect([arg.port.channel, arg.port.port, arg.port.mode, arg.allowActive]).toEqual([
      1,
      0,
      'virtual',
      false,
    ])
  })

  it('any change of the port record clears the hardware confirmation', async () => {
    const fake = installFake({ scan: { ports: [{ port: 81, fd: true }], message: '' } })
    view = mountView(Settings)
    await settle()
    view.el.querySelector('.scanPeak').click()
    await settle()
    expect(view.store.port.port).toBe(81)
    expect(view.el.querySelector('.peakPort').textContent).toBe(' PCAN-USB · 0x51 FD')
    choose(selectOf(view.el, '工作模式'), 'hardware')
    await settle()
    const connect = view.el.querySelector('.connectPort')
    expect(connect.disabled).toBe(true)
    const box = view.el.querySelector('.confirmActive input')
    box.click()
    await settle()
    expect(connect.disabled).toBe(false)
    choose(selectOf(view.el, '仲裁速率'), 250)
    await settle()
    expect([box.checked, connect.disabled, view.store.port.nominal_sample]).toEqual([false, true, 0])
    expect(fake.of('connect')).toEqual([])
  })

  it('a stored 10 Mbit/s data rate must be chosen again', async () => {
    installFake({ scan: { ports: [{ port: 81, fd: true }], message: '' } })
    view = mountView(Settings, (s) => {
      s.port = { ...defaultPort(), port: 81, fd: true, data_rate: 10000 }
    })
    await settle()
    view.el.querySelector('.scanPeak').click()
    await settle()
    const rate = selectOf(view.el, '数据速率')
    expect(rate.options[0].textContent).toBe(' 10 Mbit/s · 请重选 ')
    expect(rate.options[0].disabled).toBe(true)
  })

  it('a simulated line loss returns the form to the virtual bus in mode monitor', async () => {
    const fake = installFake({ loss: null, status: statusOf('offline'), page: null })
    view = mountView(Settings, (s) => {
      s.state = statusOf('virtual').state
      s.port = { ...defaultPort(), mode: 'virtual', fd: true }
    })
    await settle()
    buttonByText(view.el, '模拟断线').click()
    await settle()
    expect(fake.of('loss')[0].args.arg).toEqual({ generation: 3 })
    expect([view.store.port.port, view.store.port.mode, view.store.port.channel]).toEqual([0, 'monitor', 1])
    expect(view.el.querySelector('.simulateLoss')).toBeNull()
  })

  it('while connected to an adapter only that port is offered and the form is locked', async () => {
    installFake({})
    const st = statusOf('monitor', { pcan: { port: 81, silent: true, rate: 500, state: '正常' } })
    view = mountView(Settings, (s) => {
      s.state = st.state
      s.port = { ...defaultPort(), port: 81, fd: true }
    })
    await settle()
    expect([...view.el.querySelectorAll('.peakPort')].map((o) => o.textContent)).toEqual([
      ' PCAN-USB · 0x51 FD',
    ])
    expect(view.el.querySelector('fieldset').disabled).toBe(true)
    expect(view.el.querySelector('.connectPort').disabled).toBe(true)
    expect(view.el.querySelector('.session').textContent).toContain('硬件静默　已开启 · 回读一致')
  })

  it('a failed scan shows its text and keeps no ports', async () => {
    installFake({ scan: () => Promise.reject('扫描失败') })
    view = mountView(Settings)
    await settle()
    view.el.querySelector('.scanPeak').click()
    await settle()
    expect(view.el.querySelector('.message').textContent).toBe('扫描失败')
    expect(view.el.querySelectorAll('.peakPort').length).toBe(0)
  })
})
