import { describe, expect, it } from 'vitest'
import {
  alignLogs,
  alignedTime,
  exportRows,
  fromReference,
  graphScale,
  matchPreset,
  ownTime,
  readingState,
  restorable,
  stepPath,
  toReference,
  zoomWindow,
} from '../src/helpers/sync.js'

const summary = (first, last, anchor = null) => ({ count: 10, first, last, anchor })
const none = { count: 0, first: null, last: null, anchor: null }
const logs = (...offsets) => offsets.map((offset, i) => ({ name: `L${i}`, channel: 1, offset }))

describe('time mapping', () => {
  const fit = { scale: 1.000125, reference: 5_000_000, delta: 300, source: 4_000_000 }

  it('maps onto the reference clock and back', () => {
    const T = toReference(fit, 12_000_000)
    expect(T).toBe(Math.round(5_000_300 + 8_000_000 * 1.000125))
    expect(fromReference(fit, T)).toBe(12_000_000)
    expect(toReference(null, 7)).toBe(7)
    expect(ownTime(alignedTime(12_000_000, 1000, fit), 1000, fit)).toBe(12_000_000)
  })

  it('refuses a time beyond the safe integers', () => {
    expect(() => fromReference({ ...fit, scale: 1e-300 }, 2e18)).toThrow('时间范围超出安全精度')
  })
})

describe('alignment', () => {
  it.each([
    [
      'first',
      [summary(6000, 18_006_000), summary(2_006_000, 15_996_000)],
      [0, 0],
      [6000, 2_006_000],
      0,
      18_000_000,
    ],
    [
      'first with an offset',
      [summary(6000, 100_000), summary(2000, 50_000)],
      [0, 10],
      [6000, -8000],
      0,
      94_000,
    ],
    ['clock', [summary(6000, 100_000), summary(2000, 50_000)], [0, 0], [0, 0], 2000, 100_000],
    ['anchor', [summary(0, 100, 40), summary(0, 300, 140)], [0, 0], [40, 140], -140, 160],
  ])('mode %s', (label, summaries, offsets, origins, left, right) => {
    const mode = label.split(' ')[0]
    const out = alignLogs({ mode, logs: logs(...offsets), summaries })
    expect(out).toEqual({ origins, left, right })
  })

  it('skips logs without samples and widens a one-point range', () => {
    expect(alignLogs({ mode: 'first', logs: logs(0, 0), summaries: [summary(50, 50), none] })).toEqual({
      origins: [50, 0],
      left: 0,
      right: 1,
    })
  })

  it.each([
    ['an offset that is no number', { mode: 'first', logs: logs(0, NaN) }, '请输入有效的偏移量'],
    [
      'anchor mode without a chosen frame',
      { mode: 'anchor', summaries: [summary(0, 10, 5), summary(0, 10)] },
      '请先在各日志选中对齐帧，或改用首样本对齐',
    ],
    ['no samples at all', { mode: 'first', summaries: [none, none] }, '缺少对比样本'],
    ['an offset too large', { mode: 'first', logs: logs(0, 1e16) }, '偏移量过大'],
    [
      'auto without a fit for the second log',
      { mode: 'auto', fits: [null, null] },
      '第 2 份日志 · 无校时结果。可切换到手动对齐',
    ],
    [
      'auto with a failed fit',
      { mode: 'auto', fits: [null, { error: '跳变不足' }] },
      '第 2 份日志 · 跳变不足。可切换到手动对齐',
    ],
  ])('refuses %s', (_, over, text) => {
    const arg = { logs: logs(0, 0), summaries: [summary(0, 10), summary(0, 10)], ...over }
    expect(() => alignLogs(arg)).toThrow(text)
  })

  it('auto maps every log onto the reference clock from the reference first sample', () => {
    const fit = { scale: 1, reference: 1000, delta: 500, source: 1000 } // the second log runs 500 µs behind
    const out = alignLogs({
      mode: 'auto',
      logs: logs(0, 0),
      summaries: [summary(1000, 9000), summary(500, 8000)],
      fits: [null, fit],
    })
    expect(out.origins).toEqual([1000, 1000])
    expect(alignedTime(1000, out.origins[0], null)).toBe(0)
    expect(alignedTime(500, out.origins[1], fit)).toBe(0) // the same instant on both clocks
    expect([out.left, out.right]).toEqual([0, 8000])
  })
})

describe('readings, graph and zoom', () => {
  it.each([
    [{ us: 10_000, value: 1, gap: false }, 100, 'valid'],
    [{ us: 10_150_000, value: 1, gap: false }, 100, 'far'],
    [{ us: 10_150_000, value: 1, gap: false }, 200, 'valid'],
    [{ us: 10_000_000, value: 1, gap: true }, 100, 'gap'],
    [null, 100, 'none'],
    [{ us: 10_000_001, value: 1, gap: false }, -1, 'far'],
  ])('reading %j with tolerance %s ms is %s', (hit, tolerance, state) => {
    const cursor = hit?.us === 10_000 ? 10_000 : 10_000_000
    expect(readingState(hit, 0, null, cursor, tolerance)).toBe(state)
  })

  it('scales over every curve; a flat or empty graph gets a range', () => {
    expect(
      graphScale([
        [[0, 2]],
        [
          [0, 8],
          [1, NaN],
        ],
      ]),
    ).toEqual([2, 8])
    expect(graphScale([[[0, 5]]])).toEqual([4, 6])
    expect(graphScale([])).toEqual([0, 1])
  })

  it('draws step lines, a break flag or a gap value starting anew', () => {
    const d = stepPath(
      [
        [0, 0, 0, false],
        [500, 1, 1, false],
        [600, null, 2, false],
        [700, 1, 3, false],
        [1000, 0, 4, true],
      ],
      0,
      1000,
      [0, 1],
    )
    expect(d).toBe('M0.00 190.00H500.00V10.00M700.00 10.00M1000.00 190.00')
  })

  it.each([
    [[0, 1000], 500, 0.5, [250, 750]],
    [[0, 1000], 100, 0.5, [0, 500]],
    [[200, 400], 390, 2, [190, 590]],
    [[0, 1000], 500, 4, [0, 1000]],
    [[0, 1000], 500, 0.0001, [499, 500]], // length 1, start rounded down
  ])('zooms %j around %s by %s', (window, cursor, factor, expected) => {
    expect(zoomWindow({ window, full: [0, 1000], cursor, factor })).toEqual(expected)
  })
})

describe('comparison presets', () => {
  const preset = {
    logs: [
      { name: 'a.asc', channel: 1, offset: 0 },
      { name: 'b.asc', channel: 2, offset: 5 },
    ],
  }

  it('matches the logs by name', () => {
    expect(matchPreset(preset, ['a.asc', 'b.asc'])[1]).toEqual({ name: 'b.asc', channel: 2, offset: 5 })
  })

  it.each([
    [['b.asc', 'a.asc'], '请选用预设中相同的基准和日志，日志名称不得重复'],
    [['a.asc'], '请选用预设中相同的基准和日志，日志名称不得重复'],
    [['a.asc', 'a.asc'], '请选用预设中相同的基准和日志，日志名称不得重复'],
    [['a.asc', 'c.asc'], '缺少预设对应的日志 · c.asc'],
  ])('refuses the logs %j', (names, text) => {
    expect(() => matchPreset(preset, names)).toThrow(text)
  })

  it('restores a window and cursor only inside the full range', () => {
    expect(restorable({ left: 10, right: 90, cursor: 50 }, [0, 100])).toBe(true)
    expect(restorable({ left: 10, right: 190, cursor: 50 }, [0, 100])).toBe(false)
    expect(restorable({ left: 10, right: 90, cursor: 95 }, [0, 100])).toBe(false)
    expect(restorable({ left: 10, right: 90.5, cursor: 50 }, [0, 100])).toBe(false)
  })
})

describe('report rows', () => {
  it('give status, value and difference only for readings within the tolerance', () => {
    const rows = exportRows({
      logs: logs(0, 0, 0),
      origins: [0, 0, 0],
      fits: [
        null,
        { ppm: 125, matched: 9, used: 8, rms: 1.5, scale: 1, reference: 0, delta: 0, source: 0 },
        null,
      ],
      summaries: [{ count: 3 }, { count: 4 }, { count: 0 }],
      hits: [{ us: 1000, value: 10, seq: 4, gap: false }, { us: 1020, value: 12, seq: 7, gap: false }, null],
      ranges: [{ count: 2, min: 1, max: 2, mean: 1.5, partial: false }, null, null],
      cursor: 1000,
      b: null,
      mode: 'first',
      id: '0x181',
      extended: false,
      signal: 'MotorSpeed',
      unit: 'rpm',
      tolerance: 100,
    })
    expect(rows.map((r) => [r.status, r.value, r.delta, r.frame, r.skew_us, r.ppm])).toEqual([
      ['有效', 10, 0, 5, 0, null],
      ['有效', 12, 2, 8, 20, 125],
      ['范围外或无样本', null, null, null, null, null],
    ])
    expect(Object.keys(rows[0])).toHaveLength(29)
  })
})
