// Decoded previews for the editors: a frame of a message as the sample, a payload decoded (or
// encoded) by a message, and a signal draft read on a frame and along the log. Nothing is kept
// here: each view counts its own previews and shows only the reply to its latest edit.
import * as requests from '../requests.js'

export function fields() {
  return {}
}

export function operations() {
  // A frame of the message with `key` (at or after `seq` when given), or null without one.
  const samplePayload = (arg) => requests.sample(arg)
  // A payload decoded by its message; with a signal's name and value, that value encoded into it.
  const previewMessage = (arg) => requests.messagePreview(arg)
  // The value of a signal draft on a payload.
  const previewSignal = (arg) => requests.preview(arg)
  // The points of a signal draft along the log.
  const previewSignalCurve = (arg) => requests.previewCurve(arg)

  return { samplePayload, previewMessage, previewSignal, previewSignalCurve }
}
