// The shell's native dialogs: open, save and the yes/no message box. A cancelled dialog gives
// nothing (null or false), never a failure.
import { invoke } from './shell.js'

export async function pickFile(filterName, extensions) {
  const path = await invoke('dialog_open', { filters: [{ name: filterName, extensions }] })
  return typeof path === 'string' && path !== '' ? path : null
}

// The native open dialog for several files; the chosen paths, or an empty list.
export async function pickFiles(filterName, extensions) {
  const paths = await invoke('dialog_open', { filters: [{ name: filterName, extensions }], multiple: true })
  return Array.isArray(paths) ? paths.filter((p) => typeof p === 'string' && p !== '') : []
}

// The filter is named by the extension in upper case unless a name is given.
export async function pickSavePath(name, extension, filterName = String(extension).toUpperCase()) {
  const path = await invoke('dialog_save', {
    defaultName: `${name}.${extension}`,
    filters: [{ name: filterName, extensions: [extension] }],
  })
  return typeof path === 'string' && path !== '' ? path : null
}

export async function confirm(message) {
  return (await invoke('dialog_ask', { message })) === true
}

// The native folder dialog for one folder, opened at `start` when given; the chosen path, or null.
export async function pickFolder(start) {
  const path = await invoke('dialog_open', { folder: true, ...(start ? { start } : {}) })
  return typeof path === 'string' && path !== '' ? path : null
}
