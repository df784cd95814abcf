import { describe, expect, it } from 'vitest'
import {
  clickTarget,
  labelBox,
  labelClear,
  layoutTracks,
  niceStep,
  plotBox,
  pointerTime,
  segments,
  timeGrid,
  timeStep,
  valueLabel,
} from '../src/views/curves/plot.js'

const trace = (name, unit) => ({ key: { id: 1, channel: 1 }, field: { name, unit }, temporary: false })
const box = plotBox(1000, 400) // x 58..976, y 22..364

describe('nice steps and the time grid', () => {
  it.each([
    [0, 1],
    [1, 1],
    [1.5, 2],
    [2.2, 2.5],
    [3, 5],
    [7, 10],
    [0.03, 0.05],
    [1000, 1000],
    [1001, 1000], // within the 0.2 % tolerance
    [1003, 2000],
    [0.998, 1],
  ])('niceStep(%s) = %s', (v, step) => {
    expect(niceStep(v)).toBeCloseTo(step, 12)
  })

  it('divides the span by the labels that fit, at least two', () => {
    expect(timeStep(18_000_000, 918)).toBe(2_000_000) // 11 labels: 1.64 s, rounded up to 2 s
    expect(timeStep(18_000_000, 100)).toBe(10_000_000) // two labels at most
  })

  // Windows as the curve view draws them: [from, to] with to at least from + 1 µs.
  it.each([
    ['an empty log', 0, 1, 918],
    ['a few microseconds', 0, 7, 918],
    ['25 µs (a 2.5 µs step)', 0, 25, 918],
    ['a narrow plot', 0, 3, 200],
    ['microseconds far into a log', 3_600_000_123, 3_600_000_140, 918],
    ['the motor demo', 0, 18_008_000, 918],
    ['a zoomed window', 12_345_678, 12_347_000, 918],
  ])('the time grid of %s steps by whole microseconds and never repeats a label', (_, from, to, width) => {
    const grid = timeGrid(from, to, width)
    const step = timeStep(to - from, width)
    expect(step).toBeGreaterThanOrEqual(1)
    expect(Number.isInteger(step)).toBe(true)
    expect(grid.length).toBeGreaterThanOrEqual(1)
    const labels = grid.map((g) => g.label)
    expect(new Set(labels).size).toBe(labels.length)
    for (const g of grid) expect(Math.round(Number(g.label.slice(0, -1)) * 1e6)).toBe(g.t)
  })

  it('an empty log reads 0s and 0.000001s', () => {
    expect(timeGrid(0, 1, 918).map((g) => g.label)).toEqual(['0s', '0.000001s'])
  })

  it('leaves out the time labels under a cursor label, kept inside the plot', () => {
    const a = labelBox(500, 100, box) // 450..550
    expect(a).toEqual({ left: 450, right: 550 })
    expect(labelBox(60, 100, box)).toEqual({ left: 58, right: 158 }) // kept inside on the left
    expect(labelBox(970, 100, box)).toEqual({ left: 876, right: 976 }) // and on the right
    const at = (x) => labelClear(x, 40, [a])
    // 40 px labels: clear when their edge keeps 4 px from the box.
    expect([at(300), at(426), at(427), at(500), at(573), at(574), at(700)]).toEqual([
      true,
      true,
      false,
      false,
      false,
      true,
      true,
    ])
    expect(labelClear(500, 40, [])).toBe(true)
  })

  it('labels values with four significant digits', () => {
    expect([valueLabel(0), valueLabel(1234.5), valueLabel(0.000123456)]).toEqual(['0', '1235', '0.0001235'])
  })
})

describe('tracks', () => {
  it('a shared track includes 0 and rounds its range to its step', () => {
    const [t] = layoutTracks({
      traces: [trace('MotorSpeed', 'rpm')],
      points: [
        [
          [0, 1500, 0, false],
          [1, 3000, 1, false],
        ],
      ],
      separate: false,
      axes: [],
      box,
    })
    // A quarter of the span 3000 is 750, whose nice step is 1000; the top is 1.05 × 3000 rounded up.
    expect([t.bottom, t.top, t.step]).toEqual([0, 4000, 1000])
    expect(t.intervals).toBe(4) // 4000 / 1000; 342 px would hold 9 rows of 35 px
  })

  it('one track per unit when separate; a fixed range replaces the data range', () => {
    const tracks = layoutTracks({
      traces: [trace('A', 'rpm'), trace('B', 'V'), trace('C', 'rpm')],
      points: [[[0, 10, 0, false]], [[0, -3, 0, false]], [[0, 20, 0, false]]],
      separate: true,
      axes: [{ unit: 'V', min: -5, max: 5 }],
      box,
    })
    expect(tracks.map((t) => [t.unit, t.lines])).toEqual([
      ['rpm', [0, 2]],
      ['V', [1]],
    ])
    expect([tracks[1].bottom, tracks[1].top, tracks[1].fixed]).toEqual([-5, 5, true])
    expect(tracks[0].y1).toBeCloseTo(tracks[1].y0 - 18, 6) // a gap under every track but the last
    expect(tracks[1].y1).toBe(box.y1 - 1)
  })

  it('values that are not finite numbers stay out of the range and break the line', () => {
    const points = [
      [0, 1, 0, false],
      [1, NaN, 1, false],
      [2, 2, 2, false],
      [3, Infinity, 3, false],
      [4, null, 4, false],
      [5, 4, 5, false],
      [6, 5, 6, true],
    ]
    const [t] = layoutTracks({ traces: [trace('S', '')], points: [points], separate: false, axes: [], box })
    expect(t.top).toBe(6) // 1.05 × 5 rounded up to the step 1
    expect(segments(points).map((s) => s.map((p) => p[0]))).toEqual([[0], [2], [5], [6]])
  })

  it('an all-zero trace gets the quarter of a unit span as its step', () => {
    const [t] = layoutTracks({
      traces: [trace('S', '')],
      points: [[[0, 0, 0, false]]],
      separate: false,
      axes: [],
      box,
    })
    expect([t.bottom, t.top, t.step]).toEqual([0, 0.25, 0.25])
  })
})

describe('pointer', () => {
  it('maps the pointer onto the shown span, clamped to the plot', () => {
    expect(pointerTime(58, 1000, 100, 1000)).toBe(100)
    expect(pointerTime(58 + 459, 1000, 100, 1000)).toBe(600)
    expect(pointerTime(0, 1000, 100, 1000)).toBe(100)
    expect(pointerTime(5000, 1000, 100, 1000)).toBe(1100)
    expect(pointerTime(70, 60, 0, 1000)).toBe(1000) // a plot narrower than its margins
  })

  it('a click selects the nearest point within 2 px, else the pointer time on its trace', () => {
    const points = [
      [
        [0, 0, 10, false],
        [500, 100, 11, false],
        [1000, 0, 12, false],
      ],
    ]
    const tracks = layoutTracks({ traces: [trace('S', '')], points, separate: false, axes: [], box })
    const x500 = box.x0 + (box.x1 - box.x0) / 2
    const base = { width: 1000, from: 0, span: 1000, box, tracks, points }
    expect(clickTarget({ ...base, x: x500 + 1, y: 100 })).toEqual({ time: 500, line: 0, focus: 11 })
    const far = clickTarget({ ...base, x: x500 + 40, y: 100 })
    expect(far.line).toBe(0)
    expect(far.focus).toBe(null)
    expect(far.time).toBe(pointerTime(x500 + 40, 1000, 0, 1000))
    expect(clickTarget({ ...base, points: [[]], x: x500, y: 100 }).line).toBe(-1)
  })
})
