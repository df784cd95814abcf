import { describe, expect, it, test } from 'vitest'
import { makeKey } from '../src/helpers/records.js'
import {
  bytesHex,
  errorStateLabel,
  fileName,
  idText,
  numberText,
  secondsText,
  signalColor,
} from '../src/helpers/format.js'
import { defaultSignal, defaultWorkbench } from '../src/helpers/defaults.js'
import { defaultPlans, defaultStep, dualPlan, planChannelsText, stepSummary } from '../src/helpers/plans.js'
import {
  messageTiming,
  muxText,
  parseMuxRanges,
  signalBits,
  signalTags,
  validAxis,
} from '../src/helpers/signals.js'
import { benchFrame, diagnosticConfig, parseHexBytes, parseKey, replayConfig } from '../src/helpers/bench.js'
import { csvText } from '../src/helpers/csv.js'

describe('formatting', () => {
  test.each([
    [{ id: 7, extended: false }, '0x007'],
    [{ id: 7, extended: true }, '0x00000007'],
    [{ id: 0x181, extended: false }, '0x181'],
    [{ id: 0x1fffffff, extended: true }, '0x1FFFFFFF'],
    [{ id: 0xabc }, '0xABC'],
  ])('idText %o', (key, text) => expect(idText(key)).toBe(text))

  test.each([
    [1500000, '1.500'],
    [1500001, '1.500001'],
    [0, '0.000'],
    [999, '0.000999'],
    [12345678000, '12345.678'],
  ])('secondsText %d', (us, text) => expect(secondsText(us)).toBe(text))

  test.each([
    [1234567.1234567, '1,234,567.123457'],
    [1500, '1,500'],
    [0.1 + 0.2, '0.3'],
    [-1234.5, '-1,234.5'],
    [0.0000004, '0'],
    [12.5, '12.5'],
  ])('numberText %d', (x, text) => expect(numberText(x)).toBe(text))

  test.each([
    ['/home/a/motor.asc', 'motor.asc'],
    ['C:\\logs\\run.blf', 'run.blf'],
    ['plain.txt', 'plain.txt'],
    ['dir/', 'dir/'],
    ['', ''],
  ])('fileName %s', (path, name) => expect(fileName(path)).toBe(name))

  it('bytesHex pads and upper-cases', () => expect(bytesHex([0x0a, 0x1b, 0xff])).toBe('0A 1B FF'))

  it('signalColor takes the fixed colours and the palette by code sum', () => {
    expect(signalColor('MotorSpeed')).toBe('#41ebc5')
    expect(signalColor('Torque')).toBe('#ffc45e')
    // "A" = 65, 65 % 5 = 0; "AB" = 131, 131 % 5 = 1
    expect(signalColor('A')).toBe('#80beff')
    expect(signalColor('AB')).toBe('#e5a1ff')
    expect(signalColor('toString')).toMatch(/^#/)
  })
})

describe('signals', () => {
  it('signalBits of a big-endian 16-bit signal starting at 7', () => {
    expect(signalBits({ start: 7, bits: 16, little: false })).toEqual([
      7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
    ])
  })
  it('signalBits little-endian and the 64-bit cap', () => {
    expect(signalBits({ start: 3, bits: 4, little: true })).toEqual([3, 4, 5, 6])
    expect(signalBits({ start: 0, bits: 200, little: true })).toHaveLength(64)
  })

  test.each([
    [
      '0-2, 5',
      [
        [0, 2],
        [5, 5],
      ],
    ],
    ['3', [[3, 3]]],
    [
      '1 - 4，7',
      [
        [1, 4],
        [7, 7],
      ],
    ],
    ['0-4294967295', [[0, 4294967295]]],
  ])('parseMuxRanges %s', (text, ranges) => expect(parseMuxRanges(text)).toEqual(ranges))

  test.each([
    ['a', '复用条件应为 0-2, 5'],
    ['1,,2', '复用条件应为 0-2, 5'],
    ['-1', '复用条件应为 0-2, 5'],
    ['5-2', '复用范围无效'],
    ['0-4294967296', '复用范围无效'],
  ])('parseMuxRanges refuses %s', (text, message) => expect(() => parseMuxRanges(text)).toThrow(message))

  it('muxText and signalTags', () => {
    const s = {
      selector: true,
      mux: {
        parent: 'Page',
        ranges: [
          [0, 2],
          [5, 5],
        ],
      },
    }
    expect(muxText(s)).toBe('0-2, 5')
    expect(signalTags(s)).toBe('开关 · Page = 0-2, 5')
    expect(signalTags({ selector: false, mux: null })).toBe('')
  })

  it('messageTiming reads own values, defaults and enum indices', () => {
    const db = {
      catalogs: {
        1: {
          definitions: {
            GenMsgCycleTime: { scope: 'BO_', kind: 'INT', args: ['0', '65535'], default: '100' },
            VFrameFormat: {
              scope: 'BO_',
              kind: 'ENUM',
              args: ['StandardCAN', 'StandardCAN_FD'],
              default: 'StandardCAN',
            },
          },
        },
      },
    }
    const msg = (values, len = 8) => ({ key: makeKey(0x100), len, props: { comment: '', values } })
    expect(messageTiming(db, msg({}))).toEqual({ fd: false, period: 100 })
    expect(messageTiming(db, msg({ VFrameFormat: '1', GenMsgCycleTime: '20' }))).toEqual({
      fd: true,
      period: 20,
    })
    expect(messageTiming(db, msg({ GenMsgCycleTime: '0' }))).toEqual({ fd: false, period: null })
    expect(messageTiming(db, msg({ GenMsgCycleTime: '12.5' }, 12))).toEqual({ fd: true, period: null })
    expect(messageTiming({ catalogs: {} }, msg({}))).toEqual({ fd: false, period: null })
  })

  test.each([
    [{ unit: 'rpm', min: 0, max: 10 }, true],
    [{ unit: null, min: -1, max: 1 }, true],
    [{ unit: 3, min: 0, max: 1 }, false],
    [{ unit: '', min: 1, max: 1 }, false],
    [{ unit: '', min: 0, max: Infinity }, false],
    [{ unit: '', min: -1.7e308, max: 1.7e308 }, false],
  ])('validAxis %o', (axis, ok) => expect(validAxis(axis)).toBe(ok))

  test.each([
    [{ tec: 256, rec: 0 }, 'Bus-Off'],
    [{ tec: 128, rec: 0 }, '错误被动'],
    [{ tec: 0, rec: 128 }, '错误被动'],
    [{ tec: 127, rec: 127 }, '错误主动'],
  ])('errorStateLabel %o', (c, label) => expect(errorStateLabel(c)).toBe(label))

  it('defaultSignal is a fresh copy each time', () => {
    const a = defaultSignal()
    a.name = 'x'
    expect(defaultSignal().name).toBe('MotorSpeed')
  })
})

describe('step plans', () => {
  it('planChannelsText over the default and two-channel plans', () => {
    expect(planChannelsText(defaultPlans())).toBe('vCAN 1')
    expect(planChannelsText([dualPlan()])).toBe('vCAN 1 + 2')
    expect(planChannelsText([{ name: 'x', steps: [{ kind: 'delay', ms: 1 }] }])).toBe('vCAN 1')
  })

  test.each([
    [defaultStep('reply'), 'CAN 1 · 0x181 · DC 05 00 00 00 00 00 00 · +12 ms'],
    [defaultStep('send'), 'CAN 1 · 0x180 · 05 DC 00 00 00 00 00 00'],
    [
      { ...defaultStep('send'), task: { ...defaultStep('send').task, count: 5 }, signal: 'TargetSpeed' },
      'CAN 1 · 0x180 · TargetSpeed = 1500 · 每 10 ms',
    ],
    [defaultStep('wait'), 'Rx CAN 1 · 0x181 · ≤ 50 ms'],
    [defaultStep('sync'), 'CAN 1 · 0x181 / CAN 2 · 0x181 · 限时 50 ms · 偏差 ≤ 5 ms'],
    [defaultStep('check'), 'HEX = DC 05 00 00 00 00 00 00'],
    [defaultStep('hold'), 'MotorSpeed ∈ [1450, 1550] · 保持 50 ms'],
    [defaultStep('gap'), '+5 ms 起丢失 30 ms 接收数据'],
    [defaultStep('delay'), '10 ms'],
    [defaultStep('mark'), '响应已确认'],
    [defaultStep('stop'), '本用例全部发送'],
    [defaultStep('init'), '复位虚拟通道'],
    [defaultStep('probe'), 'CAN 1 · 0x000 · 第 1 次 · 位 42 · 100000011111111'],
  ])('stepSummary %#', (step, text) => expect(stepSummary(step)).toBe(text))
})

describe('bench checks', () => {
  it('benchFrame with nine bytes: too long for classic, no DLC for FD', () => {
    expect(() => benchFrame(1, '700', '01 02 03 04 05 06 07 08 09', false, false)).toThrow(
      'HEX 必须为完整字节',
    )
    expect(() => benchFrame(1, '700', '01 02 03 04 05 06 07 08 09', false, true)).toThrow(
      'CAN DLC 不支持此长度',
    )
  })
  it('benchFrame builds the record', () => {
    expect(benchFrame(2, '0x7ff', '01 02', false, false)).toEqual({
      key: { id: 0x7ff, channel: 2, extended: false },
      data: [1, 2],
      us: 0,
      original: 0,
      dir: 'Tx',
      fd: false,
      brs: false,
      error: false,
      source: '台架手动发送',
    })
  })
  test.each([
    [0, '700', false, '通道或十六进制 ID 无效'],
    [257, '700', false, '通道或十六进制 ID 无效'],
    [1.5, '700', false, '通道或十六进制 ID 无效'],
    [1, 'xyz', false, '通道或十六进制 ID 无效'],
    [1, '123456789', true, '通道或十六进制 ID 无效'],
    [1, '800', false, 'ID 超出所选帧格式范围'],
    [1, '20000000', true, 'ID 超出所选帧格式范围'],
  ])('parseKey refuses %s %s', (ch, id, ext, message) => expect(() => parseKey(ch, id, ext)).toThrow(message))
  it('parseHexBytes', () => {
    expect(parseHexBytes('')).toEqual([])
    expect(parseHexBytes(' 0a  FF ')).toEqual([10, 255])
    expect(() => parseHexBytes('0')).toThrow('HEX 必须为完整字节')
    expect(() => parseHexBytes('zz')).toThrow('HEX 必须为完整字节')
    expect(() => parseHexBytes('00 00', 1)).toThrow('HEX 必须为完整字节')
  })
  it('diagnosticConfig from the bench defaults and its refusals', () => {
    const w = defaultWorkbench()
    const c = diagnosticConfig(w)
    expect(c).toMatchObject({
      data: [0x22, 0xf1, 0x90],
      tx_dl: 8,
      block_size: 0,
      stmin_us: 1000,
      padding: 0,
      fd: false,
      brs: false,
      fixed_dl: false,
    })
    expect(c.tx).toEqual({ id: 0x700, channel: 1, extended: false })
    expect(() => diagnosticConfig({ ...w, diagnosticStmin: 1500 })).toThrow('STmin')
    expect(() => diagnosticConfig({ ...w, diagnosticStmin: 150 })).toThrow('STmin')
    expect(diagnosticConfig({ ...w, diagnosticStmin: 900 }).stmin_us).toBe(900)
    expect(() => diagnosticConfig({ ...w, diagnosticFd: true, diagnosticDl: 10 })).toThrow(
      '帧长或流控块大小无效',
    )
    expect(() => diagnosticConfig({ ...w, diagnosticPadding: '' })).toThrow(
      '请填写请求数据和一个 HEX 填充字节',
    )
  })
  it('replayConfig converts times and maps channels', () => {
    const w = {
      ...defaultWorkbench(),
      replayItems: [{ path: 'a.asc', repeats: 2, ids: '123, 0x18FF0001', mapping: '1:2, 2:3', txOnly: true }],
    }
    expect(replayConfig(w)).toEqual({
      items: [
        { path: 'a.asc', repeats: 2, ids: [0x123, 0x18ff0001], channels: { 1: 2, 2: 3 }, tx_only: true },
      ],
      cycles: 1,
      speed: 1,
      interval_us: null,
      gap_us: 10000,
      tolerance_us: 0,
    })
    expect(replayConfig({ ...w, fixed: true, interval: 0.1 }).interval_us).toBe(100)
    expect(() => replayConfig({ ...w, gap: 0.05 })).toThrow('间隔应为 0.100–60000 ms')
    expect(() => replayConfig({ ...w, toleranceUs: -1 })).toThrow('超时停发阈值')
    expect(() => replayConfig({ ...w, replayItems: [{ ...w.replayItems[0], mapping: '1:2,1:3' }] })).toThrow(
      '源通道重复映射',
    )
    expect(() => replayConfig({ ...w, replayItems: [{ ...w.replayItems[0], mapping: '1-2' }] })).toThrow(
      '通道映射格式：1:2,2:3',
    )
  })
  it('the bench defaults carry plan and node texts that read back', () => {
    const w = defaultWorkbench()
    const plan = JSON.parse(w.plan)
    expect(plan.steps.map((s) => s.kind)).toEqual(['send', 'wait'])
    expect(plan.steps[1].condition.key.id).toBe(0x708)
    expect(w.plan.split('\n')[1]).toMatch(/^ {2}"name"/)
    expect(JSON.parse(w.nodes)[0].trigger.key.id).toBe(0x700)
  })
})

describe('csvText', () => {
  it('header, quoting, formula guard and CR LF endings', () => {
    const text = csvText([
      { a: '=SUM(A1)', b: 1.5, c: null, d: 'say "hi"' },
      { a: ' -1', b: true, c: undefined, d: 'plain' },
    ])
    expect(text).toBe(
      ['a,b,c,d', `"'=SUM(A1)",1.5,,"say ""hi"""`, `"' -1",true,,"plain"`].map((l) => l + '\r\n').join(''),
    )
  })
  it('no rows gives no text', () => expect(csvText([])).toBe(''))
})
