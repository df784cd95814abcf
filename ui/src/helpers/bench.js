// The checks that turn the bench view's text fields into request records. Each throws its message
// as a text; the first failed rule wins.

export function parseKey(channel, idTextIn, extended) {
  const ch = Number(channel)
  const text = String(idTextIn ?? '').trim()
  const m = /^(?:0[xX])?([0-9a-fA-F]{1,8})$/.exec(text)
  if (!Number.isInteger(ch) || ch < 1 || ch > 256 || !m) throw '通道或十六进制 ID 无效'
  const id = parseInt(m[1], 16)
  if (id > (extended ? 0x1fffffff : 0x7ff)) throw 'ID 超出所选帧格式范围'
  return { id, channel: ch, extended: !!extended }
}

export function parseHexBytes(text, max = 64) {
  const digits = String(text ?? '').replace(/\s+/g, '')
  if (digits === '') return []
  if (digits.length % 2 !== 0 || digits.length / 2 > max || !/^[0-9a-fA-F]+$/.test(digits)) {
    throw 'HEX 必须为完整字节'
  }
  const out = []
  for (let i = 0; i < digits.length; i += 2) out.push(parseInt(digits.slice(i, i + 2), 16))
  return out
}

const FD_LENGTHS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64]

export function benchFrame(channel, idTextIn, dataText, extended, fd) {
  const data = parseHexBytes(dataText, fd ? 64 : 8)
  if (!FD_LENGTHS.includes(data.length)) throw 'CAN DLC 不支持此长度'
  const key = parseKey(channel, idTextIn, extended)
  return {
    key,
    data,
    us: 0,
    original: 0,
    dir: 'Tx',
    fd: !!fd,
    brs: false,
    error: false,
    source: '台架手动发送',
  }
}

export function diagnosticConfig(w) {
  const padding = parseHexBytes(w.diagnosticPadding, 1)
  const data = parseHexBytes(w.diagnosticData, 4095)
  if (data.length === 0 || padding.length !== 1) throw '请填写请求数据和一个 HEX 填充字节'
  const fd = !!w.diagnosticFd
  const dl = fd ? Number(w.diagnosticDl) : 8
  const block = Number(w.diagnosticBlock)
  if (![8, 12, 16, 20, 24, 32, 48, 64].includes(dl) || !Number.isInteger(block) || block < 0 || block > 255) {
    throw '帧长或流控块大小无效'
  }
  const stmin = Number(w.diagnosticStmin)
  const stminOk =
    Number.isInteger(stmin) &&
    stmin >= 0 &&
    stmin <= 127000 &&
    (stmin < 1000 ? stmin % 100 === 0 : stmin % 1000 === 0)
  if (!stminOk) throw 'STmin 须为 0–127 整毫秒或 100–900 整百微秒'
  const tx = parseKey(w.diagnosticChannel, w.diagnosticTx, w.diagnosticExtended)
  const rx = parseKey(w.diagnosticChannel, w.diagnosticRx, w.diagnosticExtended)
  return {
    tx,
    rx,
    data,
    timeout_ms: w.timeout,
    fd,
    brs: fd && !!w.diagnosticBrs,
    tx_dl: dl,
    fixed_dl: fd && !!w.diagnosticFixedDl,
    block_size: block,
    stmin_us: stmin,
    padding: padding[0],
  }
}

function msToUs(ms) {
  const us = Math.round(Number(ms) * 1000)
  if (!Number.isFinite(us) || us < 100 || us > 60000000) throw '间隔应为 0.100–60000 ms'
  return us
}

export function replayConfig(w) {
  const tolerance = Number(w.toleranceUs)
  if (!Number.isInteger(tolerance) || tolerance < 0 || tolerance > 60000000) {
    throw '超时停发阈值须为 0–60000000 整微秒'
  }
  const items = (w.replayItems || []).map((item) => {
    const channels = {}
    const mapping = String(item.mapping ?? '').trim()
    if (mapping !== '') {
      for (const pair of mapping.split(',')) {
        const m = /^\s*(\d+)\s*:\s*(\d+)\s*$/.exec(pair)
        const from = m ? Number(m[1]) : 0
        const to = m ? Number(m[2]) : 0
        if (!m || from < 1 || from > 256 || to < 1 || to > 256) throw '通道映射格式：1:2,2:3'
        if (Object.hasOwn(channels, from)) throw '源通道重复映射'
        channels[from] = to
      }
    }
    const idsText = String(item.ids ?? '').trim()
    const ids = idsText === '' ? [] : idsText.split(',').map((t) => parseKey(1, t, true).id)
    return { path: item.path, repeats: item.repeats, ids, channels, tx_only: !!item.txOnly }
  })
  return {
    items,
    cycles: w.cycles,
    speed: w.speed,
    interval_us: w.fixed ? msToUs(w.interval) : null,
    gap_us: msToUs(w.gap),
    tolerance_us: tolerance,
  }
}
