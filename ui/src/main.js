// Page start: one page serves both windows; the shell's window label decides which root mounts.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import { windowLabel } from './shell.js'
import { useDesk } from './store/desk.js'
import RootView from './views/RootView.vue'
import PlotRoot from './views/PlotRoot.vue'
import './styles/main.css'

const isPlot = windowLabel() === 'plot'
const app = createApp(isPlot ? PlotRoot : RootView)
const pinia = createPinia()
app.use(pinia)
const store = useDesk(pinia)
// Every failure of the framework, also of asynchronous handlers, ends as the warning toast.
app.config.errorHandler = (err) => store.error(err)
window.addEventListener('unhandledrejection', (event) => {
  event.preventDefault()
  store.error(event.reason)
})
// The curve link between the windows; a failure to set it up is a warning, the page mounts anyway.
try {
  store.linkPlot(isPlot)
} catch (e) {
  store.error(e)
}
// A file dropped anywhere outside a drop target must not navigate the page away.
window.addEventListener('dragover', (event) => event.preventDefault())
window.addEventListener('drop', (event) => event.preventDefault())
app.mount('#app')
