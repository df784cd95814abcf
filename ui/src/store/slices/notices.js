// Messages to the user: the notice toast, which clears itself, and the warning toast, which stays
// until clicked. Every user action runs through `run`, which turns any failure into the warning.

export function fields() {
  return { toast: '', warning: '' }
}

const NOTICE_MS = 4500

function errorText(e) {
  if (typeof e === 'string') return e
  if (e instanceof Error) return `Error: ${e.message}`
  return String(e)
}

export function operations(s) {
  let toastTimer = null

  function error(e) {
    s.warning = errorText(e)
  }

  async function run(task) {
    try {
      return await (typeof task === 'function' ? task() : task)
    } catch (e) {
      error(e)
      return undefined
    }
  }

  function notify(text) {
    s.toast = text
    if (toastTimer) clearTimeout(toastTimer)
    toastTimer = setTimeout(() => {
      s.toast = ''
      toastTimer = null
    }, NOTICE_MS)
  }

  return { run, error, notify }
}
