import { describe, expect, it } from 'vitest'
import { cellText, changeRows, mergeCount } from '../src/views/library/changes.js'
import { suiteRows, suiteTotals } from '../src/views/library/suite.js'

const signal = (name, over = {}) => ({ name, factor: 1, unit: 'rpm', ...over })

describe('DBC change table', () => {
  it('lists only the leaves that differ, signals matched by name', () => {
    const base = { name: 'Motor_Status', len: 8, fields: [signal('A'), signal('B')] }
    const before = { name: 'Motor_Status_Draft', len: 8, fields: [signal('B'), signal('A', { factor: 0.5 })] }
    const after = { name: 'Motor_Status', len: 8, fields: [signal('A'), signal('B', { unit: 'r/min' })] }
    expect(changeRows({ base, before, after })).toEqual([
      { path: '名称', base: 'Motor_Status', before: 'Motor_Status_Draft', after: 'Motor_Status' },
      { path: '信号 A · 比例', base: 1, before: 0.5, after: 1 },
      { path: '信号 B · 单位', base: 'rpm', before: 'rpm', after: 'r/min' },
    ])
  })

  it('a signal missing on one side gives its fields with the absent values', () => {
    const rows = changeRows({
      base: { fields: [signal('A')] },
      before: { fields: [signal('A')] },
      after: { fields: [signal('A'), signal('New')] },
    })
    expect(rows.map((r) => [r.path, cellText(r.before), cellText(r.after)])).toEqual([
      ['信号 New · 名称', '—', 'New'],
      ['信号 New · 比例', '—', '1'],
      ['信号 New · 单位', '—', 'rpm'],
    ])
  })

  it('a message added on disk is one row per key; identical versions give no row', () => {
    expect(changeRows({ base: undefined, before: undefined, after: { name: 'X', len: 4 } })).toEqual([
      { path: '名称', base: undefined, before: undefined, after: 'X' },
      { path: '长度', base: undefined, before: undefined, after: 4 },
    ])
    expect(changeRows({ base: { a: 1 }, before: { a: 1 }, after: { a: 1 } })).toEqual([])
  })

  it('stops at a depth of ten and shows the rest as JSON text', () => {
    let deep = { leaf: 1 }
    for (let i = 0; i < 12; i++) deep = { k: deep }
    const rows = changeRows({ base: deep, before: deep, after: { k: {} } })
    expect(rows).toHaveLength(1)
    expect(rows[0].path.split(' · ')).toHaveLength(10)
  })

  it.each([
    [undefined, '—'],
    ['', '空'],
    ['rpm', 'rpm'],
    [0.5, '0.5'],
    [{ a: [1] }, '{"a":[1]}'],
    [null, 'null'],
  ])('cell %j reads %s', (v, text) => {
    expect(cellText(v)).toBe(text)
  })

  it('counts chosen entries, and signals only of entries not chosen whole', () => {
    expect(
      mergeCount(
        [1],
        [
          [1, 'A'],
          [2, 'B'],
          [2, 'C'],
        ],
      ),
    ).toBe(3)
  })
})

describe('suite summary', () => {
  const row = (status, detail = '') => ({ status, detail })
  const planRecord = (index, run) => ({
    index,
    channel: 'vCAN 1',
    count: 40,
    run: { plan: { name: `P${index}` }, ...run },
  })
  const planReports = [
    planRecord(0, { passed: true, cancelled: false, elapsed: 120, rows: [row('pass'), row('pass')] }),
    planRecord(1, {
      passed: false,
      cancelled: false,
      elapsed: 80,
      rows: [row('pass'), row('fail', '超出范围')],
    }),
    planRecord(2, { passed: false, cancelled: false, elapsed: 30, rows: [row('missing', '无响应帧')] }),
    planRecord(3, { passed: false, cancelled: true, elapsed: 10, rows: [row('cancel')] }),
  ]

  it('gives one row per record with its verdict and the first failed step', () => {
    const rows = suiteRows({ kind: 'plan', planned: 6, indices: [0, 1, 2, 3, 9] }, [], planReports)
    expect(rows.map((r) => [r.name, r.verdict, r.detail, r.step])).toEqual([
      ['P0', '通过', '全部 2 步通过', 0],
      ['P1', '失败', '步骤 2 · 超出范围', 1],
      ['P2', '证据不足', '步骤 1 · 无响应帧', 0],
      ['P3', '取消', '步骤 1 · ', 0],
    ])
    expect(suiteTotals(rows, 6)).toEqual({ 通过: 1, 失败: 1, 证据不足: 1, 取消: 1, 未执行: 2, elapsed: 240 })
  })

  it('reads motor records from their outcome', () => {
    const reports = [
      {
        index: 4,
        count: 9,
        outcome: {
          case: { name: '迟到 73 ms' },
          passed: false,
          cancelled: false,
          summary: 's',
          steps: ['证据不足 · 缺少响应'],
          end: 73,
        },
      },
      {
        index: 5,
        count: 9,
        outcome: {
          case: { name: '正常' },
          passed: true,
          cancelled: false,
          summary: 'ok',
          steps: [],
          end: 50,
        },
      },
    ]
    const rows = suiteRows({ kind: 'motor', planned: 5, indices: [4, 5] }, reports, [])
    expect(rows.map((r) => [r.name, r.channel, r.elapsed, r.verdict])).toEqual([
      ['迟到 73 ms', 'vCAN 1', 73, '证据不足'],
      ['正常', 'vCAN 1', 50, '通过'],
    ])
    expect(suiteTotals(rows, 5)['未执行']).toBe(3)
  })
})
