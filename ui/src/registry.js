// The tabs and modals of the main window, named once. The store's `tab` holds a tab's number and
// its `modal` a modal's name ('' when none is open); views and the store use these names for them.

export const TAB = Object.freeze({
  analysis: 0,
  transmit: 1,
  simulation: 2,
  tests: 3,
  database: 4,
  settings: 5,
  bench: 6,
})

// In title-bar order. `label` is the tab button's text (settings has no button), `place` the
// name the status strip shows on that tab, `kept` a view that is only hidden when left (the
// others are built when shown and dropped when left).
export const TABS = Object.freeze([
  { tab: TAB.analysis, label: '分析', kept: true },
  { tab: TAB.transmit, label: '发送', place: '发送' },
  { tab: TAB.simulation, label: '仿真', place: '仿真' },
  { tab: TAB.tests, label: '测试', place: '测试' },
  { tab: TAB.database, label: '数据库', place: '数据库' },
  { tab: TAB.bench, label: '台架', place: '多通道台架', kept: true },
  { tab: TAB.settings, place: '工程设置' },
])

export const MODAL = Object.freeze({
  none: '',
  signal: 'signal',
  message: 'message',
  mark: 'mark',
  dbc: 'dbc',
  resources: 'resources',
  suite: 'suite',
  properties: 'properties',
})
