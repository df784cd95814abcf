import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useDesk } from '../src/store/desk.js'
import { SNAPSHOT_KEYS } from '../src/store/snapshot.js'
import { installFake, workspaceReply } from './fake.js'

const pageReply = { start: 0, rows: [], pos: null, seq: null, count: 0, hits: 0 }

beforeEach(() => {
  setActivePinia(createPinia())
})

describe('the snapshot key table', () => {
  it('names each key once and only fields the store has', () => {
    const s = useDesk()
    const keys = SNAPSHOT_KEYS.map((e) => e.key)
    expect(new Set(keys).size).toBe(keys.length)
    const fields = SNAPSHOT_KEYS.filter((e) => e.field).map((e) => e.field)
    expect(fields.filter((f) => !Object.hasOwn(s.$state, f))).toEqual([])
    expect(SNAPSHOT_KEYS.filter((e) => !e.field && !e.get).map((e) => e.key)).toEqual([])
  })

  it('a review leaves the bench settings and the plans as they are', async () => {
    installFake({ page: pageReply })
    const s = useDesk()
    await s.applyWorkspace(workspaceReply({ ui: { planMode: true, stepIndex: 2 } }))
    s.workbench.txId = '123'
    const plans = s.plans.map((p) => p.name)
    await s.applyWorkspace(
      workspaceReply({
        review: true,
        ui: {
          workbench: { txId: '456' },
          plans: [{ name: 'other', steps: [] }],
          planMode: false,
          stepIndex: 0,
          height: 30,
        },
      }),
    )
    expect(s.workbench.txId).toBe('123')
    expect(s.plans.map((p) => p.name)).toEqual(plans)
    expect([s.planMode, s.stepIndex, s.height]).toEqual([true, 2, 30])
  })
})

describe('requests', () => {
  it('an action the back-end does not have is refused before anything is sent', async () => {
    const fake = installFake({ page: pageReply })
    const s = useDesk()
    await expect(s.action('no_such_action')).rejects.toBe('未知操作 · no_such_action')
    await expect(s.load('no_such_kind')).rejects.toBe('未知操作 · no_such_kind')
    expect(fake.names()).toEqual([])
    expect(s.importing).toBe(false)
  })
})
