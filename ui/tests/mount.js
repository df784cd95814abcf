// Mounts one view on a fresh store for the view tests; the store can be prepared before mounting.
import { createApp, nextTick } from 'vue'
import { createPinia } from 'pinia'
import { useDesk } from '../src/store/desk.js'

export async function settle(rounds = 6) {
  for (let i = 0; i < rounds; i++) {
    await new Promise((r) => setTimeout(r, 0))
    await nextTick()
  }
}

export function mountView(component, prepare = () => {}, props = {}) {
  const el = document.createElement('div')
  document.body.appendChild(el)
  const pinia = createPinia()
  const app = createApp(component, props)
  app.use(pinia)
  const store = useDesk(pinia)
  app.config.errorHandler = (e) => store.error(e)
  prepare(store)
  app.mount(el)
  return {
    el,
    store,
    unmount() {
      app.unmount()
      el.remove()
    },
  }
}

export function typeInto(input, value) {
  input.value = value
  input.dispatchEvent(new Event('input', { bubbles: true }))
}
