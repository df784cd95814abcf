// Virtual scrolling of the frame table: the scroller's height is capped so that a log of any size
// scrolls, and the scroll range maps linearly onto the rows so that its end shows the last rows
// whatever the cap. Plain arithmetic, no DOM.

export const MAX_CONTENT_PX = 16_000_000
// Rows drawn beyond those that fit the viewport.
export const EXTRA_ROWS = 3
// A reload asks for the page starting this many rows before the first visible one.
export const LEAD_ROWS = 42
export const PAGE_ROWS = 160

export function contentHeight(count, rowHeight) {
  return Math.min(MAX_CONTENT_PX, Math.max(0, count) * rowHeight)
}

// The rows that fit the viewport, a partly shown last row included.
export function rowsThatFit(viewport, rowHeight) {
  return Math.max(0, Math.ceil(viewport / rowHeight))
}

export function firstVisibleRow({ offset, viewport, rowHeight, count }) {
  const lastStart = Math.max(0, count - rowsThatFit(viewport, rowHeight))
  const range = Math.max(1, contentHeight(count, rowHeight) - viewport)
  if (offset >= range - 0.5) return lastStart
  return Math.max(0, Math.floor((offset * lastStart) / range))
}

// The offset that puts `row` in the middle of the viewport.
export function centreOffset({ row, viewport, rowHeight, count }) {
  const visible = rowsThatFit(viewport, rowHeight)
  const range = contentHeight(count, rowHeight) - viewport
  const share = (row - visible / 2) / Math.max(1, count - visible)
  return Math.max(0, share * range)
}

// The start of the page to load when the rows needed for `first` are not loaded, else null.
// The rows needed end one row after those that fit, but never past the filtered count: at the
// end of the log the loaded page already holds everything there is.
export function reloadStart({ first, viewport, rowHeight, count, pageStart, loaded }) {
  if (count <= loaded) return null
  const needEnd = Math.min(count, first + rowsThatFit(viewport, rowHeight) + 1)
  if (first >= pageStart && needEnd <= pageStart + loaded) return null
  return Math.max(0, first - LEAD_ROWS)
}

// The rows to draw for `first` that the loaded page holds: {at (the first one's row number),
// rows}. Rows not loaded yet are left out rather than shown in the wrong place.
export function visibleSlice(rows, pageStart, first, viewport, rowHeight) {
  const end = first + rowsThatFit(viewport, rowHeight) + EXTRA_ROWS
  const from = Math.max(first, pageStart)
  const to = Math.min(end, pageStart + rows.length)
  return { at: from, rows: to > from ? rows.slice(from - pageStart, to - pageStart) : [] }
}

// Where the drawn rows start inside the scroller's content (px). At the end of the scroll range
// the rows are aligned to the viewport's bottom, so that the last row shows whole.
export function rowsTop({ offset, viewport, rowHeight, count, first, at }) {
  const fit = rowsThatFit(viewport, rowHeight)
  const range = contentHeight(count, rowHeight) - viewport
  const atEnd = count > fit && first === count - fit && offset >= range - 0.5
  const base = atEnd ? offset + viewport - fit * rowHeight : offset
  return base + (at - first) * rowHeight
}

// Scroll reloads: at most one request per animation frame and one in flight. A newer position
// replaces the one still waiting, which goes out when the reply of the one in flight arrives.
//   frame(fn): runs fn at the next animation frame; send(start): a promise of the page reply.
export function createReloadQueue({ frame, send, onError = () => {} }) {
  let queued = null
  let scheduled = false
  let inFlight = false

  function flush() {
    scheduled = false
    if (inFlight || queued === null) return
    const start = queued
    queued = null
    inFlight = true
    Promise.resolve()
      .then(() => send(start))
      .catch(onError)
      .finally(() => {
        inFlight = false
        if (queued !== null) schedule()
      })
  }

  function schedule() {
    if (scheduled) return
    scheduled = true
    frame(flush)
  }

  return {
    request(start) {
      queued = start
      schedule()
    },
    cancel() {
      queued = null
    },
    get busy() {
      return inFlight || queued !== null
    },
  }
}
