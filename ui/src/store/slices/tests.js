// Transmit, simulation and tests: the transmit templates and draft, the motor model and wire
// timing settings, the step plans, the test reports, and the suites with the progress of the
// running case; the requests that run cases and plans and open and save their records.
import { computed } from 'vue'
import * as requests from '../requests.js'
import { clone, randomToken } from '../../helpers/records.js'
import { defaultMotor, defaultTemplate, defaultTiming } from '../../helpers/defaults.js'
import { defaultPlans } from '../../helpers/plans.js'
import { idText } from '../../helpers/format.js'
import { TAB } from '../../registry.js'

export function fields() {
  return {
    templates: [],
    tx: defaultTemplate(),
    cfg: defaultMotor(),
    useMotor: true,
    timing: defaultTiming(),
    ruleSource: '',
    plans: defaultPlans(),
    planMode: false,
    planIndex: 0,
    stepIndex: 0,
    planReports: [],
    planReport: null,
    reports: [],
    report: null,
    running: false,
    testTime: 0,
    casePort: '',
    testTarget: 1500,
    deadline: 50,
    custom: 25,
    caseIndex: 0,
    suites: [],
    live: { token: '', index: 0, rows: [], events: 0 },
  }
}

export function operations(s) {
  const batch = computed(() => s.suites[s.suites.length - 1] ?? null)

  function beginSuite(kind, planned) {
    s.suites.push({ kind, planned, indices: [] })
  }

  function finishSuite() {
    const last = batch.value
    if (last && last.indices.length === 0) s.suites.pop()
    s.running = false
    s.casePort = ''
  }

  function beginCase() {
    s.testTime = 0
    s.live = { token: randomToken(), index: 0, rows: [], events: 0 }
    return s.live.token
  }

  function stepProgress(event) {
    if (!s.running || !event || event.token !== s.live.token) return
    s.live.events += 1
    s.testTime = Math.max(s.testTime, Number(event.time) || 0)
    s.live.index = event.index
    if (batch.value?.kind === 'plan') {
      s.stepIndex = event.index
      if (event.row) s.live.rows[event.index] = event.row
    }
  }

  async function openSuite(path) {
    const reply = await requests.openSuite({ path })
    for (const record of reply.records || []) {
      if (reply.kind === 'plan') s.planReports.push(record)
      else s.reports.push(record)
    }
    s.suites.push({
      kind: reply.kind,
      planned: reply.planned,
      indices: (reply.records || []).map((r) => r.index),
    })
  }

  // The batch `b` written as one summary report at `path`.
  async function saveSuite(b, path) {
    await requests.saveSuite({ kind: b.kind, planned: b.planned, indices: [...b.indices], path })
  }

  // ---- runs on a private engine: each answers with the run's record
  const runMotorCase = (arg) => requests.test(arg)
  const runPlan = (arg) => requests.runPlan(arg)
  const cancelTest = () => requests.cancelTest()
  const openReport = (path) => requests.openReport({ path })
  const openPlan = (path) => requests.openPlan({ path })
  async function savePlan(index, path) {
    await requests.savePlan({ index, path })
  }

  // The selected frame as the transmit draft.
  function copy() {
    const d = s.detail
    if (!d || d.error || s.review) return
    s.tx = {
      ...defaultTemplate(),
      name: `Copy_${idText(d.key)}`,
      key: clone(d.key),
      data: d.data,
      remote: d.remote ?? null,
      fd: !!d.fd,
      count: 1,
    }
    s.targetPort = ''
    s.tab = TAB.transmit
  }

  return {
    batch,
    beginSuite,
    finishSuite,
    beginCase,
    stepProgress,
    openSuite,
    saveSuite,
    runMotorCase,
    runPlan,
    cancelTest,
    openReport,
    openPlan,
    savePlan,
    copy,
  }
}
