// Database editing: DBC import and relocation, the attributes, the comparison with a bound DBC
// file, replacing the definitions, and the message and signal being edited in the signal dialog.
import * as requests from '../requests.js'
import { chosenPath, payloadLength } from '../records.js'
import { clone, sameKey } from '../../helpers/records.js'
import { fileName } from '../../helpers/format.js'
import { stepKind } from '../../helpers/plans.js'
import { MODAL } from '../../registry.js'

export function fields() {
  return {
    editing: null,
    draft: null,
    editIndex: -1,
    dbIndex: 0,
    dbRow: 0,
    draftFrame: '',
    dbcChannel: 1,
  }
}

function renameMuxParents(fields, from, to) {
  for (const f of fields) if (f.mux && f.mux.parent === from) f.mux.parent = to
}

// The new name of a signal of the message with `key`, carried into everything that names it.
function carryRename(s, key, from, to) {
  const hex = Number(key.id).toString(16).toUpperCase()
  for (const c of s.comparisons || []) {
    const sameMessage = String(c.id ?? '').toUpperCase() === hex && !!c.ext === !!key.extended
    const onChannel = (c.logs || []).every((l) => Number(l.channel) === key.channel)
    if (c.signal === from && sameMessage && onChannel) c.signal = to
  }
  for (const task of [...s.templates, s.tx]) {
    if (!task) continue
    if (task.compute?.signal === from && sameKey(task.key, key)) task.compute.signal = to
    if (task.rule?.signal === from && sameKey(task.trigger, key)) task.rule.signal = to
  }
  for (const plan of s.plans) {
    let judged = null
    for (const step of plan.steps || []) {
      const kind = stepKind(step?.kind)
      if (!kind) continue
      for (const [holder, k] of kind.signals(step, judged)) {
        if (holder.signal === from && sameKey(k, key)) holder.signal = to
      }
      judged = kind.judged(step, judged)
    }
  }
  for (const t of s.traces) {
    if (sameKey(t.key, key) && t.field?.mux?.parent === from) t.field.mux.parent = to
  }
}

// Filters (the current one and the presets') that name the old signal take the new name, unless
// they are bound to another channel.
function renameInFilters(s, channel, from, to) {
  const old = from.toLowerCase()
  for (const f of [s.q, ...s.presets.map((p) => p.filter)]) {
    if (!f || (f.channel && f.channel !== channel)) continue
    if (String(f.query ?? '').toLowerCase() === old) f.query = to
    if (String(f.name ?? '').toLowerCase() === old) f.name = to
  }
}

export function operations(s, ctx) {
  // The draft's name when the editor opened, for carrying a rename into what uses the old name.
  let draftNameBefore = ''

  // Binds the definitions from the DBC source `old` to the file at `to` (the path, or a function
  // that asks for it), keeping the project's definitions.
  async function relocateDb(old, to) {
    const path = await chosenPath(to)
    if (!path) return
    const reply = await requests.relocateDb({ old, path })
    s.db = reply.db
    s.missingSources = reply.missing || []
    ctx.notify('已绑定来源，保留工程内定义。请保存工程')
  }

  // Imports the DBC file at `from` (the path, or a function that asks for it) for the chosen
  // channel; conflicting definitions are replaced when `replaceConflicts(conflicts)` agrees.
  async function importDb(from, replaceConflicts) {
    const path = await chosenPath(from)
    if (!path) return
    let reply = await requests.dbc({ path, channel: s.dbcChannel })
    if (reply && Array.isArray(reply.conflicts)) {
      const replace = await replaceConflicts(reply.conflicts)
      reply = await requests.dbc({ path, channel: s.dbcChannel, replace })
    }
    await replaceDefinitions(reply.db)
    ctx.notify(`已加载 ${fileName(path)}`)
  }

  // Applies the attribute editor's request; the reply is the database with the new attributes.
  async function applyProperties(arg) {
    s.db = await requests.properties(arg)
  }

  // The changes between the project's definitions and a bound DBC file on disk, or, with the
  // chosen entries, the definitions merged from it.
  const compareDefinitions = (arg) => requests.compareDb(arg)

  async function replaceDefinitions(db) {
    s.db = db
    s.dbIndex = 0
    s.dbRow = 0
    s.traces = s.traces.flatMap((t) => {
      if (t.temporary) return [t]
      const message = (db.messages || []).find((m) => sameKey(m.key, t.key))
      const field = message?.fields?.find((f) => f.name === t.field.name)
      return field ? [{ ...t, field: clone(field) }] : []
    })
    s.chartRev += 1
    s.modal = MODAL.none
    await ctx.loadRows(0, s.detail?.seq ?? 0)
  }

  function edit(message, index, field) {
    if (s.review) throw '回看只读'
    let m = message || ctx.selectedMessage.value
    if (!m && s.detail) {
      m = {
        key: clone(s.detail.key),
        name: `Msg_${Number(s.detail.key.id).toString(16).toUpperCase()}`,
        fields: [],
        len: payloadLength(s.detail),
        sender: 'Vector__XXX',
      }
    }
    if (!m) return
    s.editing = clone(m)
    s.editIndex = index ?? s.index
    s.draft = clone(field || s.editing.fields?.[s.editIndex] || s.selection)
    draftNameBefore = s.draft?.name ?? ''
    s.draftFrame =
      s.detail && sameKey(s.detail.key, m.key)
        ? s.detail.data
        : Array(m.len || 0)
            .fill('00')
            .join(' ')
    s.modal = MODAL.signal
  }

  // Edits a plotted trace: its message (or a new one for a key without a message) at the trace's
  // field, with the payload of a frame of that message as the editor's sample.
  async function editTrace(trace) {
    if (s.review) throw '回看只读'
    const sample = await requests.sample({ key: clone(trace.key), seq: s.detail?.seq ?? 0 })
    const found = (s.db.messages || []).find((m) => sameKey(m.key, trace.key))
    const length = Array.isArray(sample?.frame?.data) ? sample.frame.data.length : 64
    const message = found || {
      key: clone(trace.key),
      name: `Msg_${Number(trace.key.id).toString(16).toUpperCase()}`,
      fields: [],
      len: length,
      sender: 'Vector__XXX',
    }
    const index = trace.temporary ? -1 : (message.fields || []).findIndex((f) => f.name === trace.field?.name)
    edit(message, index, trace.field)
    if (sample?.data) s.draftFrame = sample.data
  }

  // The database that `define` answered, with the defined message selected.
  function installDefinition(db, key) {
    s.db = db
    s.dbIndex = Math.max(
      0,
      (db.messages || []).findIndex((m) => sameKey(m.key, key)),
    )
    s.modal = MODAL.none
  }

  async function define(message, update) {
    installDefinition(await requests.define({ message, update: !!update }), message.key)
    await ctx.loadRows(0, s.detail?.seq ?? 0)
  }

  // Stores the edited signal in its message (or, temporary, only plots it). A rename reaches
  // what refers to the old name only once `define` has succeeded: a refused definition leaves
  // presets, templates, plans, traces and filters as they were.
  async function saveSignal(temporary = false) {
    const message = clone(s.editing)
    const draft = clone(s.draft)
    if (!message || !draft) return
    if (!temporary) {
      const fields = message.fields || (message.fields = [])
      const existing = s.editIndex >= 0 && s.editIndex < fields.length
      const oldName = existing ? fields[s.editIndex].name : draftNameBefore
      let position
      if (existing) {
        position = s.editIndex
        fields[position] = draft
        if (oldName !== draft.name) renameMuxParents(fields, oldName, draft.name)
      } else {
        position = fields.length
        fields.push(draft)
      }
      const update = (s.db.messages || []).some((m) => sameKey(m.key, message.key))
      installDefinition(await requests.define({ message, update }), message.key)
      if (existing && oldName !== draft.name) {
        carryRename(s, message.key, oldName, draft.name)
      }
      s.traces = s.traces.filter(
        (t) => !(sameKey(t.key, message.key) && t.field?.name === oldName && (existing || t.temporary)),
      )
      if (draftNameBefore && draftNameBefore !== draft.name) {
        renameInFilters(s, message.key.channel, draftNameBefore, draft.name)
      }
      s.dbRow = position
    }
    s.modal = MODAL.none
    ctx.addCurve({ key: clone(message.key), field: clone(draft), temporary: !!temporary })
    if (!temporary) await ctx.loadRows(0, s.detail?.seq ?? 0)
  }

  return {
    relocateDb,
    importDb,
    applyProperties,
    compareDefinitions,
    replaceDefinitions,
    edit,
    editTrace,
    define,
    saveSignal,
  }
}
