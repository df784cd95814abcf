// The suite summary: one row per stored record of a batch, and the batch's totals.

export const VERDICTS = ['通过', '失败', '证据不足', '取消']

function planRow(record) {
  const run = record.run || {}
  const rows = run.rows || []
  const failed = rows.findIndex((r) => r.status !== 'pass')
  let verdict = '失败'
  if (run.passed) verdict = '通过'
  else if (run.cancelled) verdict = '取消'
  else if (failed >= 0 && rows[failed].status === 'missing') verdict = '证据不足'
  const allPassed = run.passed || failed < 0
  return {
    index: record.index,
    name: run.plan?.name ?? '',
    channel: record.channel ?? '',
    elapsed: Number(run.elapsed) || 0,
    count: Number(record.count) || 0,
    verdict,
    detail: allPassed ? `全部 ${rows.length} 步通过` : `步骤 ${failed + 1} · ${rows[failed].detail ?? ''}`,
    step: allPassed ? 0 : failed,
  }
}

function motorRow(record) {
  const o = record.outcome || {}
  let verdict = '失败'
  if (o.passed) verdict = '通过'
  else if (o.cancelled) verdict = '取消'
  else if ((o.steps || []).some((s) => String(s).includes('证据不足'))) verdict = '证据不足'
  return {
    index: record.index,
    name: o.case?.name ?? '',
    channel: 'vCAN 1',
    elapsed: Number(o.end) || 0,
    count: Number(record.count) || 0,
    verdict,
    detail: o.summary ?? '',
    step: 0,
  }
}

// The rows of a batch {kind, planned, indices}, from the stored records of its kind; an index
// without a stored record gives no row.
export function suiteRows(batch, reports, planReports) {
  if (!batch) return []
  const plan = batch.kind === 'plan'
  const records = plan ? planReports : reports
  return (batch.indices || []).flatMap((index) => {
    const record = (records || []).find((r) => r.index === index)
    if (!record) return []
    return [plan ? planRow(record) : motorRow(record)]
  })
}

export function suiteTotals(rows, planned) {
  const counts = Object.fromEntries(VERDICTS.map((v) => [v, 0]))
  for (const r of rows) counts[r.verdict] += 1
  return {
    ...counts,
    未执行: Math.max(0, (Number(planned) || 0) - rows.length),
    elapsed: rows.reduce((sum, r) => sum + r.elapsed, 0),
  }
}

export const verdictClass = (verdict) => (verdict === '通过' ? 'mint' : verdict === '失败' ? 'red' : 'amber')
