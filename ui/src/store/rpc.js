// The one request wrapper: every back-end action goes through here.
import { invoke } from '../shell.js'

export function rpc(action, arg = {}) {
  return invoke('rpc', { action, arg })
}
