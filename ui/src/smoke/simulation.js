// The simulation examples of the smoke run, each on a new project: heartbeat nodes, formulas,
// several channels stepped in sync, arbitration on the wire model, a bit-level ACK fault with its
// bit view, Bus-Off with recovery, and remote frames.
import { nextTick } from 'vue'
import { TAB } from '../registry.js'
import { SEL } from './selectors.js'
import { pollUntil, sleep } from './kit.js'

// Polls the status every `wait` ms, at most `count` times, until the condition holds.
function pollStatus(ctx, condition, wait = 50, count = 60) {
  return pollUntil(
    async () => {
      await ctx.store.poll(true)
      return condition()
    },
    wait,
    count,
  )
}

const lane1 = (store) => store.bus?.wire?.lanes?.['1'] ?? null
const json = (value) => JSON.stringify(value ?? null)

// A new project on the simulation tab, the example's button, then the scene's start button.
async function startExample(ctx, button) {
  const { store } = ctx
  await store.load('new')
  store.tab = TAB.simulation
  await sleep(150)
  ctx.click(button)
  await nextTick()
  ctx.click(SEL.startScene)
}

async function stopAndDisconnect(store) {
  await store.action('stop')
  await store.action('disconnect')
}

function clickRule(ctx, row) {
  const rule = ctx.all(SEL.ruleRows)[row]
  if (!rule) throw `缺少页面元素 · ${SEL.ruleRows} ${row}`
  ctx.click(rule)
}

// The n-th clock-step button (1-based).
function stepClock(ctx, n) {
  const button = ctx.all(SEL.stepClock)[n - 1]
  if (!button) throw `缺少页面元素 · ${SEL.stepClock} ${n}`
  ctx.click(button)
}

async function untilPaused(ctx) {
  await pollStatus(ctx, () => !!ctx.store.bus?.paused)
  return !!ctx.store.bus?.paused
}

export async function exampleHeartbeat(ctx) {
  const { store } = ctx
  await startExample(ctx, SEL.heartbeat)
  const alarm = () => (store.meta.events || []).some((e) => String(e.name).includes('超时告警'))
  await pollStatus(ctx, alarm, 50, 60)
  const sent = (store.bus?.jobs || []).map((j) => j.sent)
  const isolated =
    alarm() &&
    !store.bus?.motor &&
    json(sent) === '[5,5,1]' &&
    !store.useMotor &&
    (store.db.messages || []).length === 0
  if (!isolated) throw ctx.failure(`独立场景异常 ${json(sent)}`)
  ctx.report.heartbeat = { sent, events: store.meta.events }
  clickRule(ctx, 6)
  await ctx.checkPage(TAB.simulation, 'nodes')
  await stopAndDisconnect(store)
}

export async function exampleFormulas(ctx) {
  const { store } = ctx
  await startExample(ctx, SEL.computedExample)
  const vars = () => store.bus?.variables || {}
  await pollStatus(ctx, () => vars().torque === 200)
  if (vars().pedal !== 80 || vars().torque !== 200 || store.meta.count !== 16) {
    throw ctx.failure(`表达式结果异常 ${json(vars())}`)
  }
  ctx.report.variables = vars()
  clickRule(ctx, 5)
  await ctx.checkPage(TAB.simulation, 'expressions')
  await stopAndDisconnect(store)
}

export async function exampleChannels(ctx) {
  const { store } = ctx
  await startExample(ctx, SEL.multiExample)
  if (!(await untilPaused(ctx)) || store.meta.count !== 1) throw ctx.failure('同步启动失败')
  stepClock(ctx, 3)
  const times = () => {
    const bus = store.bus || {}
    return (bus.jobs || []).filter((j) => j.scenario).map((j) => (j.first ?? NaN) - (bus.scene_start ?? 0))
  }
  const stepped = () =>
    json(times()) === '[0,4,4]' && store.bus?.variables?.load === 50 && store.meta.count === 13
  if (!(await pollStatus(ctx, stepped, 50, 200))) throw ctx.failure(`同步推进失败 ${json(times())}`)
  const bus = store.bus
  ctx.report.routes = { times: times(), variables: bus.variables, channels: store.meta.channels }
  clickRule(ctx, 5)
  await ctx.checkPage(TAB.simulation, 'multibus')
  await stopAndDisconnect(store)
}

export async function exampleArbitration(ctx) {
  const { store } = ctx
  await startExample(ctx, SEL.arbitrationExample)
  if (!(await untilPaused(ctx)) || !store.bus?.wire) throw ctx.failure('时序模式未启用')
  stepClock(ctx, 3)
  const expected = () => {
    const lane = lane1(store)
    return lane?.delivered === 300 && lane.first_us === 295 && lane.peak_us === 768 && lane.load === 71.8
  }
  if (!(await pollStatus(ctx, expected, 50, 200))) throw ctx.failure(`仲裁统计异常 ${json(lane1(store))}`)
  const lane = lane1(store)
  ctx.report.lane = lane
  await ctx.checkPage(TAB.simulation, 'timing')
  await stopAndDisconnect(store)
}

export async function exampleBits(ctx) {
  const { store } = ctx
  await startExample(ctx, SEL.bitExample)
  if (!(await untilPaused(ctx)) || !store.bus?.wire?.timing?.detail) throw ctx.failure('逐位仿真未启动')
  stepClock(ctx, 1)
  const retried = () => {
    const lane = lane1(store)
    return lane?.errors === 1 && lane.retries === 1 && lane.failed === 0 && lane.delivered >= 2
  }
  if (!(await pollStatus(ctx, retried, 50, 200))) throw `逐位统计异常 ${json(lane1(store))}`
  const lane = lane1(store)
  const job = (store.bus?.jobs || []).find((j) => j.task?.key?.id === 128)
  if (!String(job?.last_error ?? '').includes('ACK') || job.sent !== 1) throw '最近错误或成功计数异常'
  ctx.report.bitLane = lane
  clickRule(ctx, 5)
  await ctx.checkPage(TAB.simulation, 'bitTiming')
  if (!document.querySelector(SEL.nodeError)?.textContent.includes('缺少 ACK')) throw '节点最近错误未显示'

  ctx.click(SEL.openBits)
  await pollUntil(() => document.querySelector(SEL.faulty), 50, 60)
  ctx.click(SEL.faulty)
  await ctx.checkPage(TAB.simulation, 'bitError')
  const count = (selector) => ctx.all(selector).length
  const view = () => document.querySelector(SEL.bitDialog)?.textContent ?? ''
  const errorFrame =
    count(SEL.flagBits) === 6 &&
    count(SEL.delimiterBits) === 8 &&
    count(SEL.badAck) >= 1 &&
    view().includes('重发成功')
  if (!errorFrame) throw '错误帧位流或重发证据不完整'
  const flag = count(SEL.flagBits)
  const entry = ctx.all(SEL.history).find((b) => b.textContent.includes('0x220'))
  if (!entry) throw `缺少页面元素 · ${SEL.history} 0x220`
  ctx.click(entry)
  await sleep(100)
  ctx.click(SEL.findCrc)
  await ctx.checkPage(TAB.simulation, 'bitFd')
  if (!(count(SEL.fixedStuff) === 7 && count(SEL.fast) > 0 && view().includes('CRC-21'))) throw 'FD 位流错误'
  ctx.report.bitProof = { flag, fixed: count(SEL.fixedStuff), dynamic: count(SEL.stuff) }
  ctx.click(SEL.closeBits)
  await store.action('stop')

  store.tab = TAB.analysis
  store.q = { ...store.q, errors: true }
  // The view asks for the filtered page a moment after the change: wait for its rows.
  const ok = await pollUntil(() => store.page.hits === 1 && !!store.page.rows?.[0]?.error, 50, 200)
  store.q = { ...store.q, errors: false }
  if (!ok) throw '错误帧未进入分析筛选'
  await store.action('disconnect')
}

export async function exampleRecovery(ctx) {
  const { store } = ctx
  await startExample(ctx, SEL.recoverExample)
  if (!(await untilPaused(ctx))) throw ctx.failure('仿真未进入暂停')
  const faulty = () => lane1(store)?.controllers?.['故障节点']
  for (let i = 0; i < 9 && faulty()?.tec !== 256; i++) await store.action('step_clock', { ticks: 1 })
  if (faulty()?.tec !== 256) throw ctx.failure('未进入 Bus-Off')
  ctx.report.offProof = faulty()
  await ctx.checkPage(TAB.simulation, 'busOff')
  await store.action('step_clock', { ticks: 10 })
  const lane = lane1(store)
  if (!(faulty()?.recoveries === 1 && lane?.delivered === 1 && lane.overloads === 1)) {
    throw '自动恢复或过载帧异常'
  }
  ctx.report.recoveryProof = lane
  await ctx.checkPage(TAB.simulation, 'recovery')
  await stopAndDisconnect(store)
}

export async function exampleRemote(ctx) {
  const { store } = ctx
  await startExample(ctx, SEL.remoteExample)
  await untilPaused(ctx)
  await store.action('step_clock', { ticks: 10 })
  if (lane1(store)?.delivered !== 2) throw ctx.failure('远程请求没有对应响应')
  await stopAndDisconnect(store)
  store.tab = TAB.analysis
  const answered = () => {
    const [first, second] = store.page.rows || []
    return first?.remote === 8 && !!second?.data
  }
  if (!(await pollUntil(answered, 50, 200))) throw 'RTR 回看不符'
  await ctx.checkPage(TAB.analysis, 'remote')
}

// The examples in their order.
export const SIMULATION_EXAMPLES = [
  exampleHeartbeat,
  exampleFormulas,
  exampleChannels,
  exampleArbitration,
  exampleBits,
  exampleRecovery,
  exampleRemote,
]
