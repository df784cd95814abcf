// The PCAN pages of the smoke run (only on a machine with a PEAK adapter): the adapter scan and,
// when asked for, a silent listen on the single 0x51 channel that stopping all sending leaves
// alone and disconnecting releases.
import * as requests from '../store/requests.js'
import { TAB } from '../registry.js'
import { SEL } from './selectors.js'
import { pollUntil, sleep } from './kit.js'

const LISTEN_PORT = 0x51

export async function stagePcan(ctx, { listen = false } = {}) {
  const { store } = ctx
  store.tab = TAB.settings
  await sleep()
  ctx.click(SEL.scanPeak)
  await pollUntil(() => ctx.all(SEL.peakPort).length > 0, 80, 80)
  const ports = ctx.all(SEL.peakPort)
  if (ports.length === 0 || store.mode !== 'offline') throw '未找到可用 PCAN-USB'
  ctx.report.pcanPort = ports[0].textContent.trim()
  ctx.click(ports[0])
  await ctx.checkPage(TAB.settings, 'pcanScan')
  if (listen) await listenSilently(ctx, ports.length)
  store.port = { ...store.port, port: 0 }
}

async function listenSilently(ctx, entries) {
  const { store } = ctx
  const chosen = store.port
  if (!(chosen.port === LISTEN_PORT && chosen.mode === 'monitor' && !chosen.fd && entries === 1)) {
    throw '期望单个 0x51 静默通道'
  }
  store.port = { ...store.port, rate: 500, device_clock: true }
  await sleep(80)
  ctx.click(SEL.connectPort)
  await pollUntil(() => store.mode !== 'offline' || !!store.warning, 70, 60)
  await sleep(450)
  await store.poll(true)
  const silent = () => {
    const st = store.state
    return store.mode === 'monitor' && !!st?.pcan?.silent && st.submitted === 0
  }
  const st = store.state
  if (!(silent() && st.pcan.rate === 500 && st.interruptions === 0)) {
    throw store.warning || st?.error || '未进入硬件静默模式'
  }
  await store.action('stop')
  if (!silent()) throw '全停影响监听'
  ctx.report.listenProof = {
    ...store.state.pcan,
    received: store.state.received,
    submitted: store.state.submitted,
  }
  await ctx.checkPage(TAB.settings, 'pcanListen')
  await store.action('disconnect')
  if (store.mode !== 'offline' || store.state?.error) throw '静默断开失败'
  const scan = await requests.scan()
  if (scan?.ports?.[0]?.port !== LISTEN_PORT) throw '未释放 PCAN 端口'
}
