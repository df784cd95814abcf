import { describe, expect, it } from 'vitest'
import {
  MAX_CONTENT_PX,
  centreOffset,
  contentHeight,
  createReloadQueue,
  firstVisibleRow,
  reloadStart,
  rowsThatFit,
  rowsTop,
  visibleSlice,
} from '../src/views/analysis/scroll.js'

const MILLION = { viewport: 400, rowHeight: 26, count: 1_000_000 }

describe('virtual scrolling', () => {
  it('caps the content at 16,000,000 px and maps the scroll range linearly onto the rows', () => {
    expect(contentHeight(1_000_000, 26)).toBe(MAX_CONTENT_PX)
    expect(contentHeight(100, 26)).toBe(2600)
    const fit = rowsThatFit(400, 26) // 15.38 rows: a partly shown row counts
    expect(fit).toBe(16)
    const range = MAX_CONTENT_PX - 400
    const lastStart = 1_000_000 - fit
    const cases = [
      [0, 0],
      [range / 2, Math.floor(lastStart / 2)],
      [range - 0.6, Math.floor(((range - 0.6) * lastStart) / range)],
      [range - 0.5, lastStart],
      [range, lastStart],
    ]
    for (const [offset, first] of cases) expect(firstVisibleRow({ ...MILLION, offset })).toBe(first)
  })

  it('the benchmark scroll positions land on the expected first row at every 25th of the range', () => {
    const range = MAX_CONTENT_PX - MILLION.viewport
    for (let n = 1; n <= 25; n++) {
      const expected = Math.floor(((1_000_000 - Math.ceil(400 / 26)) * n) / 25)
      const first = firstVisibleRow({ ...MILLION, offset: (range * n) / 25 })
      expect(Math.abs(first - expected)).toBeLessThanOrEqual(1)
    }
  })

  it('at the end the last rows show whole: aligned to the viewport bottom', () => {
    const offset = MAX_CONTENT_PX - 400
    const first = firstVisibleRow({ ...MILLION, offset })
    const top = rowsTop({ ...MILLION, offset, first, at: first })
    expect(top + 16 * 26).toBe(MAX_CONTENT_PX)
    expect(rowsTop({ ...MILLION, offset: 260, first: 10, at: 12 })).toBe(260 + 2 * 26)
  })

  it('draws the fitting rows plus three, only those the page holds', () => {
    const rows = Array.from({ length: 160 }, (_, i) => ({ seq: 1000 + i }))
    const full = visibleSlice(rows, 1000, 1050, 400, 26)
    expect([full.at, full.rows.length, full.rows[0].seq]).toEqual([1050, 19, 1050])
    const partial = visibleSlice(rows, 1000, 990, 400, 26)
    expect([partial.at, partial.rows.length]).toEqual([1000, 9])
    expect(visibleSlice(rows, 1000, 5000, 400, 26).rows).toEqual([])
  })

  it.each([
    ['rows before the page', { first: 900, pageStart: 1000 }, 858],
    ['rows past the loaded end', { first: 1150, pageStart: 1000 }, 1108],
    ['rows inside the page', { first: 1050, pageStart: 1000 }, null],
    ['near the start', { first: 10, pageStart: 160 }, 0],
    ['the end of the log, already loaded', { first: 999_984, pageStart: 999_840, count: 1_000_000 }, null],
    ['a log that the page holds whole', { first: 0, pageStart: 0, count: 100, loaded: 100 }, null],
  ])('reloads for %s', (_, over, expected) => {
    const arg = { viewport: 400, rowHeight: 26, count: 1_000_000, loaded: 160, ...over }
    expect(reloadStart(arg)).toBe(expected)
  })

  it('centres a row in the viewport', () => {
    const offset = centreOffset({ row: 500_000, viewport: 400, rowHeight: 26, count: 1_000_000 })
    expect(firstVisibleRow({ ...MILLION, offset })).toBe(500_000 - 8)
    expect(centreOffset({ row: 2, viewport: 400, rowHeight: 26, count: 1_000_000 })).toBe(0)
  })
})

describe('scroll reload queue', () => {
  function harness() {
    const frames = []
    const sent = []
    const replies = []
    const queue = createReloadQueue({
      frame: (fn) => frames.push(fn),
      send: (start) => {
        sent.push(start)
        return new Promise((resolve) => replies.push(resolve))
      },
    })
    const runFrame = () => frames.shift()?.()
    const flush = () => new Promise((r) => setTimeout(r, 0))
    return { queue, frames, sent, replies, runFrame, flush }
  }

  it('sends at most one request per frame, the newest position', async () => {
    const h = harness()
    h.queue.request(10)
    h.queue.request(20)
    h.queue.request(30)
    expect(h.frames).toHaveLength(1)
    h.runFrame()
    await h.flush()
    expect(h.sent).toEqual([30])
  })

  it('keeps one request in flight; a newer position waits and replaces the waiting one', async () => {
    const h = harness()
    h.queue.request(10)
    h.runFrame()
    await h.flush()
    h.queue.request(20)
    h.queue.request(40)
    h.runFrame()
    await h.flush()
    expect(h.sent).toEqual([10]) // still in flight
    h.replies[0]()
    await h.flush()
    h.runFrame()
    await h.flush()
    expect(h.sent).toEqual([10, 40])
    expect(h.queue.busy).toBe(true)
    h.replies[1]()
    await h.flush()
    expect(h.queue.busy).toBe(false)
  })
})
