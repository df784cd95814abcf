// The shell's native dialogs: open, save and the yes/no message box. A cancelled dialog gives
// nothing (null or false), never a failure.
import { invoke } from './shell.js'

export async function pickFile(filterName, extensions) {
  const path = await invoke('dialog_open', { filters: [{ name: filterName, extensions }] })
  return typeof path === 'string' && path !== '' ? path : null
}

export async function pickSavePath(name, extension) {
  const path = await invoke('dialog_save', {
    defaultName: `${name}.${extension}`,
    filters: [{ name: String(extension).toUpperCase(), extensions: [extension] }],
  })
  return typeof path === 'string' && path !== '' ? path : null
}

export async function confirm(message) {
  return (await invoke('dialog_ask', { message })) === true
}
