import { expect, test } from 'vitest'
import { defaultFilter, filterAdvanced, filterError, normaliseFilter } from '../src/filter.js'

const f = (over) => ({ ...defaultFilter(), ...over })

test.each([
  [{ query: '180-181,280' }, ''],
  [{ query: '0x180 - 0x181，280' }, ''],
  [{ query: 'MotorSpeed' }, ''],
  [{ query: '' }, ''],
  [{ query: '180,abc-' }, '请用逗号分隔 ID 或范围'],
  [{ query: 'Motor,180' }, '请用逗号分隔 ID 或范围'],
  [{ query: '180,' }, '请用逗号分隔 ID 或范围'],
  [{ query: '2000000-1' }, 'ID 范围无效'],
  [{ query: '20000000' }, 'ID 范围无效'],
  [{ data: 'AB C' }, 'HEX 需按整字节输入，最多 64 字节'],
  [{ data: 'A? ?0 12' }, ''],
  [{ data: 'GG' }, 'HEX 需按整字节输入，最多 64 字节'],
  [{ data: '00'.repeat(65) }, 'HEX 需按整字节输入，最多 64 字节'],
  [{ data: 'A', query: 'x,y' }, 'HEX 需按整字节输入，最多 64 字节'],
])('filterError %o', (over, message) => expect(filterError(f(over))).toBe(message))

test('normaliseFilter lays a stored filter over the defaults and moves an old format', () => {
  expect(normaliseFilter({ format: 'fd', query: '181' })).toEqual(
    f({ protocol: 'fd', format: '', query: '181' }),
  )
  expect(normaliseFilter({ format: 'ext' })).toEqual(f({ format: 'ext' }))
  expect(normaliseFilter(null)).toEqual(defaultFilter())
})

test('filterAdvanced', () => {
  expect(filterAdvanced(defaultFilter())).toBe(false)
  expect(filterAdvanced(f({ query: '181' }))).toBe(false)
  expect(filterAdvanced(f({ view: 2 }))).toBe(true)
  expect(filterAdvanced(f({ dir: 'Rx' }))).toBe(true)
})
