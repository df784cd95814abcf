import { describe, expect, it, vi } from 'vitest'
import {
  applyTypeChoice,
  historyPath,
  labelsText,
  labelsToSave,
  markArgs,
  messageKey,
  offersInterval,
  parseLabels,
  typeChoice,
} from '../src/views/dialogs/forms.js'
import {
  addDefinition,
  openProperties,
  propertiesRequest,
  setDefault,
  setValue,
} from '../src/views/database/attributes.js'
import { filterChips, createRefilter, withoutChip, resetKeepingView } from '../src/views/analysis/chips.js'
import { bankRows, dragPick, freeRange } from '../src/views/analysis/bits.js'
import { defaultFilter } from '../src/filter.js'

const LABELS = '枚举格式应为 0=正常, 1=超时'

describe('value labels', () => {
  it.each([
    ['0=正常, 1=超时', { 0: '正常', 1: '超时' }],
    ['0=正常，1=超时', { 0: '正常', 1: '超时' }],
    ['-1=无效', { '-1': '无效' }],
    ['  ', {}],
    ['0=正常, , 1=超时,', { 0: '正常', 1: '超时' }],
  ])('%j reads', (text, labels) => {
    expect(parseLabels(text)).toEqual(labels)
  })

  it.each([['0=a, 0=b'], ['x=正常'], ['0 =正常'], ['1='], ['2'], ['0=a=b']])('%j is refused', (text) => {
    expect(() => parseLabels(text)).toThrow(LABELS)
  })

  it('an unchanged text keeps labels that the text form cannot carry', () => {
    const labels = { 3: 'A, B', 4: 'x=y' }
    const shown = labelsText(labels)
    expect(shown).toBe('3=A, B, 4=x=y')
    expect(labelsToSave(shown, shown, labels)).toEqual(labels)
    expect(() => labelsToSave(`${shown} `, shown, labels)).toThrow(LABELS)
  })
})

describe('signal type', () => {
  it('Float64 fixes the length and clears the switch; unsigned keeps the length', () => {
    const s = { signed: false, float_type: 0, bits: 16, selector: true }
    expect(typeChoice(s)).toBe(0)
    applyTypeChoice(s, 2)
    expect(s).toEqual({ signed: true, float_type: 2, bits: 64, selector: false })
    expect(typeChoice(s)).toBe(2)
    applyTypeChoice(s, 0)
    expect(s).toEqual({ signed: false, float_type: 0, bits: 64, selector: false })
    applyTypeChoice(s, -1)
    expect(typeChoice(s)).toBe(-1)
  })
})

describe('message identifier', () => {
  it.each([
    ['1A0', false, 416],
    ['0x1a0', false, 416],
    ['0X1A0', false, 416],
    ['1FFFFFFF', true, 0x1fffffff],
  ])('%s reads as %i', (text, extended, id) => {
    expect(messageKey(1, text, extended)).toEqual({ id, channel: 1, extended })
  })

  it.each([
    ['xyz', false, '通道或十六进制 ID 无效'],
    ['', false, '通道或十六进制 ID 无效'],
    ['800', false, 'ID 超出所选帧格式范围'],
    ['20000000', true, 'ID 超出所选帧格式范围'],
  ])('%j is refused', (text, extended, message) => {
    expect(() => messageKey(1, text, extended)).toThrow(message)
  })
})

describe('mark', () => {
  it('sends cursor B only for an interval, the frame only when one is selected', () => {
    expect(offersInterval(100, 100)).toBe(false)
    expect(offersInterval(100, -1)).toBe(false)
    expect(offersInterval(100, 50)).toBe(true)
    expect(markArgs({ name: 'n', cursor: 100, seq: 3, b: 50, interval: true })).toEqual({
      time: 100,
      name: 'n',
      focus: 3,
      cursorB: 50,
    })
    expect(markArgs({ name: 'n', cursor: 100, seq: null, b: 50, interval: false })).toEqual({
      time: 100,
      name: 'n',
    })
  })
})

describe('history curve', () => {
  it('maps onto 480 × 86 and starts a segment at each break', () => {
    const d = historyPath(
      [
        [0, 0, 0, false],
        [500, 2, 1, false],
        [1000, 1, 2, true],
      ],
      1000,
    )
    expect(d).toBe('M0.00 78.00L240.00 8.00M480.00 43.00')
    expect(historyPath([], 1000)).toBe('')
  })
})

describe('attribute dialog', () => {
  const db = () => ({
    messages: [
      { key: { id: 1, channel: 2 }, name: 'M', sender: 'ECU', fields: [{ name: 'S' }], props: null },
    ],
    catalogs: {
      2: {
        definitions: { SendMode: { scope: 'BO_', kind: 'ENUM', args: ['A', 'B', 'C'], default: 'C' } },
        network: { comment: '', values: {} },
        nodes: { Kept: { comment: 'x', values: {} } },
      },
    },
    channel_nodes: { 2: ['ECU', 'Gateway', 'ECU'] },
  })

  it('lists the channel nodes once, with empty props for those without an entry', () => {
    const st = openProperties(db(), 0, 0)
    expect(st.nodes).toEqual(['ECU', 'Gateway'])
    expect(st.node).toBe('ECU')
    expect(st.catalog.nodes.Gateway).toEqual({ comment: '', values: {} })
    expect(propertiesRequest(st).catalog.nodes).toEqual({ Kept: { comment: 'x', values: {} } })
    st.catalog.nodes.Gateway.comment = '网关'
    expect(Object.keys(propertiesRequest(st).catalog.nodes).sort()).toEqual(['Gateway', 'Kept'])
  })

  it('ticking an ENUM value takes the index of the default item', () => {
    const st = openProperties(db(), 0, 0)
    const def = st.catalog.definitions.SendMode
    setValue(st.props, 'SendMode', def, true)
    expect(st.props.values.SendMode).toBe('2')
    setValue(st.props, 'SendMode', def, false)
    expect(st.props.values).toEqual({})
    setDefault(def, false)
    setValue(st.props, 'SendMode', def, true)
    expect(st.props.values.SendMode).toBe('0')
    setDefault(def, true)
    expect(def.default).toBe('A')
  })

  it.each([
    ['Range', 'INT', '0，100', null],
    ['Items', 'ENUM', 'a, b, c', null],
    ['Text', 'STRING', 'ignored', null],
    ['Three', 'INT', '1, 2, 3', '请按提示填写枚举项或范围'],
    ['Trailing', 'FLOAT', '1,', '请按提示填写枚举项或范围'],
    ['SendMode', 'INT', '0, 1', '请输入未使用的属性名'],
    ['  ', 'STRING', '', '请输入未使用的属性名'],
  ])('a new definition %j of %s (%j)', (name, kind, args, error) => {
    const st = openProperties(db(), 0, 0)
    Object.assign(st, { newName: name, newKind: kind, newArgs: args })
    if (error) {
      expect(() => addDefinition(st)).toThrow(error)
      return
    }
    addDefinition(st)
    expect(st.catalog.definitions[name].kind).toBe(kind)
    expect(st.catalog.definitions[name].default).toBe(null)
    expect([st.newName, st.newArgs, st.newKind]).toEqual(['', '', kind])
  })
})

describe('filter chips and the debounce', () => {
  it('one chip per condition; removing one resets only that field', () => {
    const f = {
      ...defaultFilter(),
      query: '181',
      channel: 2,
      protocol: 'fd',
      format: 'ext',
      data: 'B?',
      masked: true,
      view: 2,
    }
    expect(filterChips(f).map((c) => c.label)).toEqual(['181', 'CAN 2', '扩展', 'CAN FD', 'HEX B?', '位屏蔽'])
    expect(withoutChip(f, 'data')).toEqual({ ...f, data: '' })
    expect(resetKeepingView(f)).toEqual({ ...defaultFilter(), view: 2 })
  })

  it('reloads 100 ms after the last change, not while paused', () => {
    vi.useFakeTimers()
    const reload = vi.fn()
    let paused = false
    const r = createRefilter({ reload, paused: () => paused })
    r.changed('a')
    vi.advanceTimersByTime(60)
    r.changed('b')
    r.changed('b') // the same text does not restart the timer
    vi.advanceTimersByTime(99)
    expect(reload).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(reload).toHaveBeenCalledTimes(1)
    paused = true
    r.changed('c')
    vi.advanceTimersByTime(200)
    expect(reload).toHaveBeenCalledTimes(1)
    vi.useRealTimers()
  })
})

describe('bit matrix', () => {
  it.each([
    [7, 8, { start: 0, bits: 16 }], // bit 7 of byte 0 to bit 0 of byte 1: both bytes, Intel
    [3, 10, { start: 3, bits: 8 }],
    [10, 3, { start: 3, bits: 8 }],
    [7, 0, { start: 0, bits: 8 }],
    [15, 24, { start: 8, bits: 24 }],
    [0, 200, { start: 0, bits: 64 }],
    [5, 5, { start: 5, bits: 1 }],
  ])('a drag from %i to %i picks %j', (anchor, current, pick) => {
    expect(dragPick(anchor, current)).toEqual(pick)
  })

  it('names a free range after its bits, except the motor speed position', () => {
    expect(freeRange(3, 8, 385)).toMatchObject({ name: 'Bits_3_8', unit: '', start: 3, bits: 8 })
    expect(freeRange(0, 16, 385)).toMatchObject({ name: 'MotorSpeed', unit: 'rpm' })
    expect(freeRange(0, 16, 384)).toMatchObject({ name: 'Bits_0_16' })
  })

  it('colours, marks and underlines the cells of one bank', () => {
    const bytes = Array.from({ length: 12 }, (_, i) => i)
    const field = { name: 'MotorSpeed', start: 64, bits: 4, little: true }
    const rows = bankRows({
      bytes,
      bank: 1,
      fields: [field],
      selected: field,
      diff: Array(12).fill(0).fill(0x81, 9, 10),
    })
    expect(rows.map((r) => r.index)).toEqual([8, 9, 10, 11])
    const b8 = rows[0].cells
    expect(b8.map((c) => c.pos)).toEqual([71, 70, 69, 68, 67, 66, 65, 64])
    expect(b8.filter((c) => c.selected).map((c) => c.pos)).toEqual([67, 66, 65, 64])
    expect(b8[7]).toMatchObject({ color: '#41ebc5', owner: 'MotorSpeed', value: 0 })
    expect(b8[0]).toMatchObject({ color: '#45efc5', owner: '' })
    expect(rows[1].cells.filter((c) => c.changed).map((c) => c.pos)).toEqual([79, 72])
  })
})
