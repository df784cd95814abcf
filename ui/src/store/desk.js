// The one state store of the page (id `desk`). Views read and write its state directly and call
// its operations; only the store talks to the back-end, through `requests`, and it opens no
// dialog: an operation that needs a file is given it by the view. The store is composed of
// slices by concern: each gives its fields with their defaults and its operations, built from the
// shared state and a context that holds every slice's operations and the reply counters.
import { defineStore } from 'pinia'
import { reactive, toRefs } from 'vue'
import * as notices from './slices/notices.js'
import * as layout from './slices/layout.js'
import * as workspace from './slices/workspace.js'
import * as frames from './slices/frames.js'
import * as curves from './slices/curves.js'
import * as connection from './slices/connection.js'
import * as tests from './slices/tests.js'
import * as database from './slices/database.js'
import * as comparison from './slices/comparison.js'
import * as previews from './slices/previews.js'

const SLICES = [notices, layout, workspace, frames, curves, connection, tests, database, comparison, previews]

// Joins records whose keys must be distinct: two slices never own the same name.
function joined(parts) {
  const out = {}
  for (const part of parts) {
    for (const [name, value] of Object.entries(part)) {
      if (Object.hasOwn(out, name)) throw new Error(`desk: "${name}" is defined twice`)
      out[name] = value
    }
  }
  return out
}

// A fresh record of every field with its default.
function initialState() {
  return joined(SLICES.map((slice) => slice.fields()))
}

export const useDesk = defineStore('desk', () => {
  const s = reactive(initialState())
  const ctx = {
    // Counters of superseded requests: a reply is dropped when its counter moved meanwhile.
    gen: { workspace: 0, page: 0, detail: 0, stats: 0 },
    defaults: initialState,
  }
  const api = joined(SLICES.filter((slice) => slice.operations).map((slice) => slice.operations(s, ctx)))
  Object.assign(ctx, api)
  return { ...toRefs(s), ...api }
})
