// Texts the bench panels share, and the import and export of the texts they edit.
import { pickFile, pickSavePath } from '../../dialogs.js'

export const formatText = (f) => (f?.fd ? (f.brs ? 'FD + BRS' : 'FD') : 'CAN')

// Microseconds as milliseconds with three decimals.
export const msValue = (us) => ((Number(us) || 0) / 1000).toFixed(3)
export const msText = (us) => `${msValue(us)} ms`

export const jsonText = (value) => JSON.stringify(value, null, 2)

// A plan or nodes text as JSON; a text that is not JSON stops the request with the parser's words.
export function parseJsonText(text) {
  try {
    return JSON.parse(text)
  } catch (e) {
    throw String(e?.message ?? e)
  }
}

const FILTERS = { json: 'JSON', rhai: 'RHAI' }

// Reads a chosen file's text through the bench; nothing when the dialog is cancelled.
export async function importText(bench, extension) {
  const path = await pickFile(FILTERS[extension], [extension])
  if (!path) return null
  return bench.direct('bench_read_text', { path })
}

// Writes an edited text under a chosen name, proposed as the setting's own name.
export async function exportText(bench, key, extension, text) {
  const path = await pickSavePath(key, extension)
  if (!path) return
  await bench.act('bench_write_text', { path, text })
}
