import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useDesk } from '../src/store/desk.js'
import { defaultFilter } from '../src/filter.js'
import { installFake } from './fake.js'

const key = { id: 385, channel: 1, extended: false }
const other = { id: 640, channel: 1, extended: false }
const sig = (name, over = {}) => ({ name, start: 0, bits: 16, little: true, unit: 'rpm', ...over })
const message = () => ({
  key,
  name: 'Motor_Status',
  len: 8,
  sender: 'MCU',
  fields: [sig('Speed', { selector: true }), sig('Load', { mux: { parent: 'Speed', ranges: [[1, 1]] } })],
})
const pageReply = { start: 0, rows: [], pos: null, seq: null, count: 0, hits: 0 }

// A store holding everything that names the signal "Speed" of 0x181 on channel 1.
function fixture() {
  const s = useDesk()
  s.db = { messages: [message()], files: [], warnings: [], nodes: [], bindings: {}, catalogs: {} }
  s.comparisons = [
    { name: 'same', id: '181', ext: false, signal: 'Speed', logs: [{ name: 'a', channel: 1 }] },
    { name: 'other channel', id: '181', ext: false, signal: 'Speed', logs: [{ name: 'a', channel: 2 }] },
  ]
  s.templates = [{ key, name: 't', compute: { signal: 'Speed' }, trigger: other, rule: { signal: 'Speed' } }]
  s.tx = { key: other, name: 'tx', compute: { signal: 'Speed' }, trigger: key, rule: { signal: 'Speed' } }
  s.plans = [
    {
      name: 'p',
      steps: [
        { kind: 'send', task: { key }, signal: 'Speed' },
        { kind: 'check', signal: 'Speed' },
        { kind: 'wait', key: other, signal: 'Speed' },
        { kind: 'check', signal: 'Speed' },
        {
          kind: 'sync',
          targets: [
            { key, signal: 'Speed' },
            { key: other, signal: 'Speed' },
          ],
        },
        { kind: 'check', signal: 'Speed' },
      ],
    },
  ]
  s.traces = [
    { key, field: sig('Speed'), temporary: false },
    { key, field: sig('Load', { mux: { parent: 'Speed', ranges: [[1, 1]] } }), temporary: false },
  ]
  s.q = { ...defaultFilter(), query: 'speed' }
  s.presets = [
    { name: 'bound', filter: { ...defaultFilter(), name: 'Speed', channel: 2 } },
    { name: 'free', filter: { ...defaultFilter(), name: 'SPEED' } },
  ]
  return s
}

beforeEach(() => setActivePinia(createPinia()))

describe('saving a signal', () => {
  it('a rename reaches presets, tasks, plans, traces and filters once define succeeded', async () => {
    const fake = installFake({ define: (arg) => ({ messages: [arg.message] }), page: pageReply })
    const s = fixture()
    s.edit(message(), 0, sig('Speed', { selector: true }))
    s.draft.name = 'Rpm'
    await s.saveSignal(false)
    const sent = fake.of('define')[0].args.arg
    expect(sent.update).toBe(true)
    expect(sent.message.fields.map((f) => [f.name, f.mux?.parent])).toEqual([
      ['Rpm', undefined],
      ['Load', 'Rpm'],
    ])
    expect(s.comparisons.map((c) => c.signal)).toEqual(['Rpm', 'Speed'])
    expect([s.templates[0].compute.signal, s.templates[0].rule.signal]).toEqual(['Rpm', 'Speed'])
    expect([s.tx.compute.signal, s.tx.rule.signal]).toEqual(['Speed', 'Rpm'])
    // check steps follow the key of the last send, wait or hold; a sync step clears it
    expect(s.plans[0].steps.map((st) => st.signal ?? st.targets.map((t) => t.signal).join('/'))).toEqual([
      'Rpm',
      'Rpm',
      'Speed',
      'Speed',
      'Rpm/Speed',
      'Speed',
    ])
    expect(s.traces.map((t) => [t.field.name, t.field.mux?.parent ?? null])).toEqual([
      ['Load', 'Rpm'],
      ['Rpm', null],
    ])
    expect([s.q.query, s.presets[0].filter.name, s.presets[1].filter.name]).toEqual(['Rpm', 'Speed', 'Rpm'])
    expect([s.dbRow, s.modal]).toEqual([0, ''])
  })

  it('a refused definition changes none of them', async () => {
    installFake({
      define: () => {
        throw '报文 ID 已存在'
      },
    })
    const s = fixture()
    const before = JSON.stringify([s.comparisons, s.templates, s.tx, s.plans, s.traces, s.q, s.presets, s.db])
    s.edit(message(), 0, sig('Speed', { selector: true }))
    s.draft.name = 'Rpm'
    await expect(s.saveSignal(false)).rejects.toBe('报文 ID 已存在')
    expect(JSON.stringify([s.comparisons, s.templates, s.tx, s.plans, s.traces, s.q, s.presets, s.db])).toBe(
      before,
    )
    expect(s.modal).toBe('signal')
  })

  it('a new signal is appended; only the temporary curve of its old name goes', async () => {
    installFake({ define: (arg) => ({ messages: [arg.message] }), page: pageReply })
    const s = fixture()
    s.traces = [
      { key, field: sig('Bits_0_8'), temporary: true },
      { key, field: sig('Bits_0_8'), temporary: false },
    ]
    s.edit(message(), -1, sig('Bits_0_8'))
    s.draft.name = 'Counter'
    await s.saveSignal(false)
    expect(s.db.messages[0].fields.map((f) => f.name)).toEqual(['Speed', 'Load', 'Counter'])
    expect(s.dbRow).toBe(2)
    expect(s.traces.map((t) => [t.field.name, t.temporary])).toEqual([
      ['Bits_0_8', false],
      ['Counter', false],
    ])
    expect(s.comparisons[0].signal).toBe('Speed') // a new field renames nothing that named another
  })

  it('only a curve: nothing is defined and the draft is plotted as temporary', async () => {
    const fake = installFake({})
    const s = fixture()
    s.edit(message(), 0, sig('Speed'))
    s.draft.name = 'Rpm'
    await s.saveSignal(true)
    expect(fake.of('define')).toHaveLength(0)
    expect(s.traces.at(-1)).toMatchObject({ field: { name: 'Rpm' }, temporary: true })
    expect(s.q.query).toBe('speed')
  })
})

describe('presets, marks and the baseline', () => {
  it('a preset is saved, updated with a notice and applied normalised', () => {
    installFake({})
    const s = useDesk()
    s.q = { ...defaultFilter(), query: '181' }
    s.savePreset('  转速  ')
    s.q = { ...defaultFilter(), query: '280' }
    s.savePreset('转速')
    expect(s.presets).toEqual([{ name: '转速', filter: { ...defaultFilter(), query: '280' } }])
    expect(s.toast).toBe('已更新工程预设 · 转速')
    s.q = { ...defaultFilter(), data: 'ABC' }
    s.savePreset('bad')
    expect(s.presets).toHaveLength(1) // an invalid filter is not kept
    s.presets.push({ name: 'old', filter: { format: 'fd' } })
    expect(s.applyPreset(1)).toBe('old')
    expect(s.q).toEqual({ ...defaultFilter(), protocol: 'fd' })
  })

  it('a mark with a B cursor sets B, resets the filter and loads at its anchor', async () => {
    const fake = installFake({
      page: { ...pageReply, count: 1, seq: 6173, pos: 0 },
      detail: { seq: 6173, us: 5, key },
      stats: [],
    })
    const s = useDesk()
    s.q = { ...defaultFilter(), query: '181' }
    s.left = 10
    s.right = 20
    await s.goToMark({ us: 12346000, end: -1, cursor_b: 9000123, anchor: 6173, name: 'x' })
    expect([s.b, s.left, s.right, s.q]).toEqual([9000123, 0, 0, defaultFilter()])
    expect(fake.of('page')[0].args.arg).toMatchObject({ focus: 6173, time: 12346000 })
  })

  it('the baseline and the comparison need a B cursor; they send the cursor span', async () => {
    const fake = installFake({
      baseline: null,
      compare: [{ key, bit: 3, count: 2, us: 1, seq: 0 }],
      page: pageReply,
    })
    const s = useDesk()
    s.detail = { seq: 1, us: 5000, key }
    await expect(s.baseline()).rejects.toBe('请在曲线上右键设置 B 游标')
    s.b = 2000
    await s.baseline()
    expect(fake.of('baseline')[0].args.arg).toMatchObject({ from: 2000, to: 5000, limit: null })
    expect(s.q.masked).toBe(true)
    expect(s.toast).toBe('基线已建立，选择另一个 A–B 区间进行对比')
    expect(await s.compareBits()).toHaveLength(1)
  })
})
