// The working copy of the attribute dialog: the message's channel catalog, the props of the
// message, its signals and the channel's nodes, and the edits on them. Plain functions on plain
// records; refusals are thrown texts.
import { clone } from '../../helpers/records.js'

export const SCOPES = Object.freeze([
  { code: '', label: '网络' },
  { code: 'BU_', label: '节点' },
  { code: 'BO_', label: '报文' },
  { code: 'SG_', label: '信号' },
])
export const KINDS = ['STRING', 'INT', 'HEX', 'FLOAT', 'ENUM']

export const emptyProps = () => ({ comment: '', values: {} })
const emptyCatalog = () => ({ definitions: {}, network: emptyProps(), nodes: {} })
const propsOf = (p) => ({ ...emptyProps(), ...clone(p || {}), values: { ...(p?.values || {}) } })

// The dialog's copies for the message at dbIndex: nothing reaches the database before applying.
export function openProperties(db, dbIndex, dbRow) {
  const message = clone(db?.messages?.[dbIndex] ?? null)
  if (!message) return null
  const channel = message.key.channel
  const stored = db.catalogs?.[channel] ?? db.catalogs?.[String(channel)]
  const catalog = { ...emptyCatalog(), ...clone(stored || {}) }
  catalog.network = propsOf(catalog.network)
  catalog.definitions = catalog.definitions || {}
  catalog.nodes = catalog.nodes || {}
  const listed = db.channel_nodes?.[channel] ?? db.channel_nodes?.[String(channel)] ?? db.nodes ?? []
  const nodes = [...new Set(listed)]
  for (const n of nodes) catalog.nodes[n] = propsOf(catalog.nodes[n])
  const fields = {}
  for (const f of message.fields || []) fields[f.name] = propsOf(f.props)
  const signals = (message.fields || []).map((f) => f.name)
  return {
    message,
    channel,
    catalog,
    props: propsOf(message.props),
    fields,
    nodes,
    scope: 'BO_',
    node: nodes.includes(message.sender) ? message.sender : (nodes[0] ?? null),
    signal: signals[dbRow] ?? signals[0] ?? null,
    newName: '',
    newKind: 'STRING',
    newArgs: '',
    error: '',
  }
}

// The props the current scope edits.
export function editedProps(st) {
  switch (st.scope) {
    case '':
      return st.catalog.network
    case 'BU_':
      return st.node === null ? null : st.catalog.nodes[st.node]
    case 'SG_':
      return st.signal === null ? null : st.fields[st.signal]
    default:
      return st.props
  }
}

// The catalog's definitions of the current scope, in the catalog's order.
export function scopeDefinitions(st) {
  return Object.entries(st.catalog.definitions).filter(([, d]) => (d.scope ?? '') === st.scope)
}

export function kindText(def) {
  const args = def.args || []
  return def.kind === 'ENUM' ? `${def.kind} ${args.length} 项` : `${def.kind} ${args.join(' … ')}`.trimEnd()
}

// Ticks or unticks a definition's channel default.
export function setDefault(def, on) {
  def.default = on ? (def.args?.[0] ?? '') : null
}

// Ticks or unticks the edited object's own value of a definition.
export function setValue(props, name, def, on) {
  if (!on) {
    delete props.values[name]
    return
  }
  if (def.kind === 'ENUM') {
    const at = (def.args || []).indexOf(def.default)
    props.values[name] = String(at < 0 ? 0 : at)
  } else {
    props.values[name] = def.default ?? def.args?.[0] ?? ''
  }
}

// Adds a definition of the current scope from the new-definition fields.
export function addDefinition(st) {
  const name = st.newName.trim()
  if (name === '' || Object.hasOwn(st.catalog.definitions, name)) throw '请输入未使用的属性名'
  let args = []
  if (st.newKind !== 'STRING') {
    args = st.newArgs.split(/[,，]/).map((a) => a.trim())
    const ranged = ['INT', 'HEX', 'FLOAT'].includes(st.newKind)
    if (args.some((a) => a === '') || (ranged && args.length !== 2)) throw '请按提示填写枚举项或范围'
  }
  st.catalog.definitions[name] = { scope: st.scope, kind: st.newKind, args, default: null }
  st.newName = ''
  st.newArgs = ''
  st.error = ''
}

// The `properties` request: node entries without a comment or values are left out.
export function propertiesRequest(st) {
  const catalog = clone(st.catalog)
  for (const [name, p] of Object.entries(catalog.nodes)) {
    if (!p.comment && Object.keys(p.values || {}).length === 0) delete catalog.nodes[name]
  }
  return { key: clone(st.message.key), catalog, message: clone(st.props), fields: clone(st.fields) }
}
