// The bench view's link to the bench: the 350 ms status poll, the busy flag that lets one action
// run at a time, and the confirmation that a connect needs. Stop and disconnect are never held
// back. Every other action carries the bench's generation and the confirmation flag, so the
// back-end can refuse a request made for a session that has since been stopped or replaced.
import { onUnmounted, ref, watch } from 'vue'

export const POLL_MS = 350
export const PANEL = Object.freeze({
  devices: 0,
  replay: 1,
  live: 2,
  diagnostic: 3,
  discovery: 4,
  script: 5,
  protocols: 6,
})
// Sent as they are, even while another action runs.
const UNGUARDED = ['bench_stop', 'bench_disconnect']

export function useBench(store) {
  const panel = ref(PANEL.devices)
  const busy = ref(false)
  const confirmed = ref(false)
  // The last diagnostic status, fetched with the poll while the diagnostic panel is shown.
  const diagnostic = ref(null)

  let polling = false
  let again = false

  async function pollOnce() {
    store.benchState = await store.bench('bench_status')
    const st = store.benchState
    if (panel.value === PANEL.diagnostic && (st?.connected || diagnostic.value?.status === 'running')) {
      diagnostic.value = await store.bench('bench_diagnostic_status')
    }
  }

  // Polls never overlap: one that finds another running does nothing, unless an action asked for
  // it, in which case the running poll goes once more when it ends, so the view never keeps the
  // state from before the action.
  async function poll(afterAction = false) {
    if (polling) {
      if (afterAction) again = true
      return
    }
    polling = true
    try {
      do {
        again = false
        await pollOnce()
      } while (again)
    } finally {
      polling = false
      again = false
    }
  }
  const pollAfterAction = () => store.run(() => poll(true))

  // One bench action through the view.
  async function act(name, arg = {}) {
    const send = (arg) => store.bench(name, arg)
    if (UNGUARDED.includes(name)) {
      try {
        return await send({})
      } finally {
        pollAfterAction()
      }
    }
    if (busy.value) return undefined
    busy.value = true
    try {
      return await send({ ...arg, generation: store.benchState?.generation, confirmed: confirmed.value })
    } finally {
      pollAfterAction()
      busy.value = false
    }
  }

  // A request outside the action guard: no generation, no confirmation, no busy check.
  const direct = (name, arg = {}) => store.bench(name, arg)

  // Any change of a bench setting or a new bench session withdraws the confirmation.
  // (Watched as plain values: the status reply is a new object on every poll.)
  const withdraw = () => {
    confirmed.value = false
  }
  watch(() => JSON.stringify(store.workbench), withdraw)
  watch(() => store.benchState?.generation, withdraw)

  store.run(() => poll())
  const timer = setInterval(() => store.run(() => poll()), POLL_MS)
  onUnmounted(() => clearInterval(timer))

  return { panel, busy, confirmed, diagnostic, poll, act, direct }
}
