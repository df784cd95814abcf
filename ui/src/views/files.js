// The files the views choose for the store's operations. The store never opens a dialog: an
// operation that needs a file is given the path, or a function that asks for it, which the
// operation calls only once its own checks have passed, so a refused operation opens no dialog.
import { confirm, pickFile, pickSavePath } from '../dialogs.js'

// The logs the import dialog offers, and those a missing log can be relocated to.
export const LOG_EXTENSIONS = ['asc', 'blf', 'log', 'candump', 'txt', 'trc', 'pcap']
export const RELOCATE_EXTENSIONS = ['asc', 'blf', 'log', 'candump', 'txt']

const OPENED = Object.freeze({
  import: () => pickFile('CAN 日志', LOG_EXTENSIONS),
  open: () => pickFile('Kelvoran 工程', ['kvp']),
})
const EXPORT_NAMES = Object.freeze({ dbc: 'motor_draft', json: 'report' })

// Loads a workspace of `kind`; an import or an open asks for its file, and a project whose log is
// missing asks where the log is now.
export function load(store, kind) {
  return store.load(kind, OPENED[kind], () => pickFile('重新定位缺失日志', RELOCATE_EXTENSIONS))
}

// Where a missing log of the project is now.
export const relocateLog = () => pickFile('重新定位日志', RELOCATE_EXTENSIONS)

// Switches to the project's log at `index`; a missing log asks where it is now.
export function switchLog(store, index) {
  return store.logs('logs_switch', index, null, undefined, relocateLog)
}

export function saveProject(store, bundle = false, includeLogs, includeDb) {
  const path = () => pickSavePath(`${store.title}${bundle ? '-便携' : '-工程'}`, 'kvp')
  return store.saveProject(path, bundle, includeLogs, includeDb)
}

// Exports the DBC, the test report or the frames; a DBC with attributes it cannot keep asks first.
export function exportFile(store, kind) {
  const path = () => pickSavePath(EXPORT_NAMES[kind] ?? 'capture', kind)
  const keepLosing = (warnings) => confirm(['以下属性将不保留', ...warnings].join('\n'))
  return store.exportFile(kind, path, keepLosing)
}

// Starts a recording into a file chosen in the recording folder, or stops the running one.
export function toggleRecord(store) {
  return store.toggleRecord(() => {
    const dir = store.directory.replace(/[\\/]+$/, '')
    return pickSavePath(`${dir ? `${dir}/` : ''}Kelvoran_${Date.now()}`, 'asc')
  })
}

export function relocateDb(store, old) {
  return store.relocateDb(old, () => pickFile('重新定位 DBC，仅更新来源', ['dbc']))
}

// Imports a DBC file for the chosen channel; definitions that conflict are replaced only if the
// user says so.
export function importDb(store) {
  const replace = (conflicts) =>
    confirm(`与现有定义冲突，是否替换？取消将保留原定义。\n${conflicts.join('、')}`)
  return store.importDb(() => pickFile('CAN 数据库', ['dbc']), replace)
}
