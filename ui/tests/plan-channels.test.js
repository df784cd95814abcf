// The channel text of a plan from the same cases the back-end's channel rule is tested with, so
// that the page's copy of the rule cannot drift from it.
import { describe, expect, it, test } from 'vitest'
import { STEP_KINDS, defaultStep, planChannelsText, stepKind, stepSummary } from '../src/helpers/plans.js'
import cases from '../../tests/fixtures/sequence/plan_channels.json'

describe('planChannelsText', () => {
  test.each(cases.map((c) => [c.what, c.plan, c.text]))('%s', (_what, plan, text) => {
    expect(planChannelsText(plan)).toBe(text)
  })

  it('the cases name every kind of the step-kind table and no other', () => {
    const named = new Set(cases.flatMap((c) => c.plan.steps.map((s) => s.kind)))
    expect([...named].sort()).toEqual(Object.keys(STEP_KINDS).sort())
  })
})

describe('the step-kind table', () => {
  test.each(Object.keys(STEP_KINDS))('%s has a default step, a summary and a form', (kind) => {
    const step = defaultStep(kind)
    expect(step.kind).toBe(kind)
    expect(typeof stepSummary(step)).toBe('string')
    expect(stepKind(kind).form.fields.length).toBeGreaterThan(0)
  })

  it('knows no kind outside the table', () => {
    expect(stepKind('toString')).toBeUndefined()
    expect(() => defaultStep('nope')).toThrow('未知步骤 · nope')
    expect(stepSummary({ kind: 'nope' })).toBe('')
  })
})
