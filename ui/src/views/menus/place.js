// Where a floating menu goes, in window coordinates: under its anchor with the right edges
// aligned, or at a point (a context menu), and in either case kept inside the window.
//   anchor: the anchor's rect {left, right, top, bottom}, or null; at: {x, y}, or null;
//   size: the menu's {width, height}; view: the window's {width, height}.
export const MENU_GAP = 4
export const MENU_MARGIN = 4

export function menuPlace({ anchor = null, at = null, size, view }) {
  const left = at ? at.x : (anchor?.right ?? 0) - size.width
  const top = at ? at.y : (anchor?.bottom ?? 0) + MENU_GAP
  return {
    left: keepInside(left, size.width, view.width),
    top: keepInside(top, size.height, view.height),
  }
}

// A start coordinate moved so that [start, start + length] stays inside [margin, limit - margin];
// a menu longer than the window starts at the margin.
function keepInside(start, length, limit) {
  return Math.max(MENU_MARGIN, Math.min(start, limit - length - MENU_MARGIN))
}
