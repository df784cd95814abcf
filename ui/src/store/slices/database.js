// Database editing: DBC import and relocation, replacing the definitions, and the message and
// signal being edited in the signal dialog.
import * as requests from '../requests.js'
import { payloadLength } from '../records.js'
import { clone, sameKey } from '../../helpers/records.js'
import { fileName } from '../../helpers/format.js'
import { confirm, pickFile } from '../../dialogs.js'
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

export function operations(s, ctx) {
  // The draft's name when the editor opened, for carrying a rename into what uses the old name.
  let draftNameBefore = ''

  async function relocateDb(old) {
    const path = await pickFile('重新定位 DBC，仅更新来源', ['dbc'])
    if (!path) return
    const reply = await requests.relocateDb({ old, path })
    s.db = reply.db
    s.missingSources = reply.missing || []
    ctx.notify('已绑定来源，保留工程内定义。请保存工程')
  }

  async function importDb() {
    const path = await pickFile('CAN 数据库', ['dbc'])
    if (!path) return
    let reply = await requests.dbc({ path, channel: s.dbcChannel })
    if (reply && Array.isArray(reply.conflicts)) {
      const replace = await confirm(
        `与现有定义冲突，是否替换？取消将保留原定义。\n${reply.conflicts.join('、')}`,
      )
      reply = await requests.dbc({ path, channel: s.dbcChannel, replace })
    }
    await replaceDefinitions(reply.db)
    ctx.notify(`已加载 ${fileName(path)}`)
  }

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

  async function define(message, update) {
    s.db = await requests.define({ message, update: !!update })
    s.dbIndex = Math.max(
      0,
      (s.db.messages || []).findIndex((m) => sameKey(m.key, message.key)),
    )
    s.modal = MODAL.none
    await ctx.loadRows(0, s.detail?.seq ?? 0)
  }

  return { relocateDb, importDb, replaceDefinitions, edit, define }
}
