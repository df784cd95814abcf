// The page's own layering, read from the import lines of its sources: only the store talks to the
// back-end, and the store never opens a dialog (the views choose the files and pass them in).
import { describe, expect, it } from 'vitest'
import { readFileSync, readdirSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '../src')
const REQUESTS = join(SRC, 'store/requests.js')
const DIALOGS = join(SRC, 'dialogs.js')

function sourcesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) return sourcesUnder(path)
    return /\.(js|vue)$/.test(entry.name) ? [path] : []
  })
}

// Every module a source file imports, statically or dynamically, resolved to a path.
function importsOf(path, text = readFileSync(path, 'utf8')) {
  const specifiers = [
    ...text.matchAll(/\bimport\s+(?:[^'"`;]*?\s+from\s+)?['"]([^'"]+)['"]/g),
    ...text.matchAll(/\bexport\s+[^'"`;]*?\s+from\s+['"]([^'"]+)['"]/g),
    ...text.matchAll(/\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g),
  ].map((m) => m[1])
  return specifiers.filter((s) => s.startsWith('.')).map((s) => resolve(dirname(path), s))
}

// The files under `dir` that import `target`, relative to the sources.
function importersOf(dir, target) {
  return sourcesUnder(join(SRC, dir))
    .filter((path) => importsOf(path).includes(target))
    .map((path) => relative(SRC, path))
}

describe('the page keeps its layers', () => {
  it('reads every form of import line', () => {
    const at = join(SRC, 'views/x/View.vue')
    const text = [
      "import * as requests from '../../store/requests.js'",
      "import { pickFile,\n  confirm } from '../../dialogs.js'",
      "export { named } from '../../store/requests.js'",
      "const later = () => import('../../dialogs.js')",
      "import '../../styles/main.css'",
      "import { ref } from 'vue'",
    ].join('\n')
    expect(importsOf(at, text)).toEqual([REQUESTS, DIALOGS, join(SRC, 'styles/main.css'), REQUESTS, DIALOGS])
  })

  it('no view sends a request of its own: they go through the store', () => {
    expect(importersOf('views', REQUESTS)).toEqual([])
  })

  it('the store opens no dialog: the views choose the files', () => {
    expect(importersOf('store', DIALOGS)).toEqual([])
  })
})
