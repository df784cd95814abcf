// CSV text of a list of records, with formula-looking texts guarded against spreadsheets.

function csvField(value) {
  if (value === null || value === undefined) return ''
  if (typeof value === 'string') {
    const guarded = /^\s*[=+@-]/.test(value) ? "'" + value : value
    return '"' + guarded.replace(/"/g, '""') + '"'
  }
  if (typeof value === 'object') return String(JSON.stringify(value))
  return String(value)
}

export function csvText(rows) {
  if (!rows || rows.length === 0) return ''
  const keys = Object.keys(rows[0])
  const lines = [keys.join(',')]
  for (const row of rows) lines.push(keys.map((k) => csvField(row[k])).join(','))
  return lines.map((l) => l + '\r\n').join('')
}
