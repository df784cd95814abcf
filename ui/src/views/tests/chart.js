// The geometry of the motor timing chart and of the plan timeline, and the texts they share.
import { bytesHex } from '../../helpers/format.js'

// The motor chart's span in ms: the later of deadline and arrival rounded up to 10 ms, plus 10,
// never below 90, so a response on the deadline still sits inside the chart.
export function motorSpan(deadline, arrival) {
  const latest = Math.max(Number(deadline) || 0, Number(arrival) || 0)
  return Math.max(90, Math.ceil(latest / 10) * 10 + 10)
}

// A time in ms on the chart's x axis (the lanes start right of their labels).
export const chartX = (t, span) => 104 + (t / span) * 654

// Ten grid times from 0 to the span.
export const gridTimes = (span) => Array.from({ length: 10 }, (_, k) => (k * span) / 9)

// The plan timeline's span in ms: every row's deadline (else its end) and every evidence frame.
export function planSpan(record) {
  let span = 1
  for (const row of record?.run?.rows || []) {
    const t = row?.until ?? row?.end
    if (typeof t === 'number') span = Math.max(span, t)
  }
  for (const frame of record?.evidence || []) if (frame) span = Math.max(span, frameMs(frame))
  for (const list of record?.linked || []) for (const f of list || []) span = Math.max(span, frameMs(f))
  return span
}

export const frameMs = (frame) => (Number(frame?.us) || 0) / 1000

// A frame's payload as byte pairs, whether it came as a byte list or as text.
export const payloadText = (data) => (Array.isArray(data) ? bytesHex(data) : String(data ?? ''))
