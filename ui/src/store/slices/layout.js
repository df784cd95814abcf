// The layout of the main window: the shown tab and modal, the frame table's row height and share
// of the work area, and the side panels. Views set these fields directly; the snapshot keeps all
// but the tab and the modal.
import { MODAL, TAB } from '../../registry.js'

export function fields() {
  return {
    tab: TAB.analysis,
    modal: MODAL.none,
    height: 26,
    split: 54,
    sidebar: true,
    inspector: true,
    sidebarWidth: 0,
    inspectorWidth: 0,
  }
}
