// The log endings the page's dialogs offer, held against the back-end's format table (read from
// src/formats/formats.cpp), so that a format added on one side cannot be forgotten on the other.
import { describe, expect, it } from 'vitest'
import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { LOG_EXTENSIONS, RELOCATE_EXTENSIONS } from '../src/views/files.js'

const FORMATS_CPP = resolve(dirname(fileURLToPath(import.meta.url)), '../../src/formats/formats.cpp')

// The rows of the table `kFormats`: {format, name, extensions (without the dot), reads}.
function formatTable(text) {
  const lists = Object.fromEntries(
    [...text.matchAll(/constexpr\s+std::string_view\s+(k\w+)\[\]\s*=\s*\{([^}]*)\};/g)].map((m) => [
      m[1],
      [...m[2].matchAll(/"\.([^"]+)"/g)].map((e) => e[1]),
    ]),
  )
  const block = text.match(/\bkFormats\s*\{\{([\s\S]*?)\}\};/)
  if (!block) throw 'formats.cpp: no table kFormats'
  const row =
    /\{\s*LogFormat::(\w+)\s*,\s*"([^"]*)"\s*,\s*(\{\}|k\w+)\s*,\s*(\w+)\s*,\s*(\w+)\s*,\s*(\w+)\s*\}/g
  const rows = [...block[1].matchAll(row)].map((m) => {
    if (m[3] !== '{}' && !lists[m[3]]) throw `formats.cpp: no extension list ${m[3]}`
    return {
      format: m[1],
      name: m[2],
      extensions: m[3] === '{}' ? [] : lists[m[3]],
      reads: m[5] !== 'nullptr',
    }
  })
  // A row written in another shape would be skipped silently: every entry must have been read.
  const entries = block[1].match(/LogFormat::/g)?.length ?? 0
  if (rows.length !== entries) throw `formats.cpp: read ${rows.length} of ${entries} format entries`
  return rows
}

const TABLE = formatTable(readFileSync(FORMATS_CPP, 'utf8'))
const READ = TABLE.filter((f) => f.reads)

// Formats found by their content with no ending of their own, and the ending their files carry.
const CARRIED_BY = { busmaster: 'log' }
// Endings that name no format: the text path reads a file whatever its name.
const TEXT_ENDINGS = ['txt']
// The import dialog's endings that relocating a missing log leaves out.
const NOT_RELOCATED = ['trc', 'pcap']

describe('the log endings of the dialogs', () => {
  it('reads the whole format table', () => {
    expect(TABLE.find((f) => f.name === 'asc')).toEqual({
      format: 'Asc',
      name: 'asc',
      extensions: ['asc'],
      reads: true,
    })
    expect(TABLE.find((f) => f.name === 'csv')?.reads).toBe(false)
    const sizes = readFileSync(FORMATS_CPP, 'utf8').match(/std::array<LogFormatEntry,\s*(\d+)>\s*kFormats/)
    if (sizes) expect(TABLE).toHaveLength(Number(sizes[1]))
  })

  it('every format the back-end reads can be chosen in the import dialog', () => {
    const offered = (f) =>
      LOG_EXTENSIONS.includes(f.name) ||
      f.extensions.some((e) => LOG_EXTENSIONS.includes(e)) ||
      LOG_EXTENSIONS.includes(CARRIED_BY[f.name])
    expect(READ.filter((f) => !offered(f)).map((f) => f.name)).toEqual([])
  })

  it('every ending the import dialog offers leads to a reader', () => {
    const known = (e) =>
      TEXT_ENDINGS.includes(e) || READ.some((f) => f.name === e || f.extensions.includes(e))
    expect(LOG_EXTENSIONS.filter((e) => !known(e))).toEqual([])
  })

  it('relocating a missing log offers the import endings but TRC and PCAP', () => {
    expect(RELOCATE_EXTENSIONS).toEqual(LOG_EXTENSIONS.filter((e) => !NOT_RELOCATED.includes(e)))
  })
})
