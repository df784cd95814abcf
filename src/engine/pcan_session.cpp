/*
 * Turns PCAN-Basic status flags into display text and decides, from the previous text and whether
 * the channel is silent, between an error, an event and nothing.
 */
#include "engine/pcan_session.h"

#include <fmt/format.h>

namespace kv::engine {

const char* pcan_status_text(uint32_t f) {
  switch (f) {
    case 0: return "正常";
    case 0x400:
    case 0x800: return "通道已占用";
    case 0x1400:
    case 0x1800:
    case 0x1C00: return "设备或通道无效，请检查 USB 连接";
    case 0x4000:
    case 0x8000: return "参数不受支持或无效";
    case 0x4000000: return "通道未初始化或已断开";
    default: break;
  }
  // Several bits can be set together, so the order of the tests ranks them: 0x18 reads as Bus-Off,
  // not as BUSHEAVY.
  if (f & 0x10) return "Bus-Off，请检查接线与波特率";
  if (f & 0x40000) return "错误被动，请检查终端与应答节点";
  if (f & 0x8) return "BUSHEAVY，请检查应答节点、速率与接线";
  if (f & 0x4) return "总线错误警告";
  if (f & 0x42) return "接收溢出";
  if (f & 0x81) return "发送队列已满";
  return "驱动错误";
}

std::string pcan_error_text(uint32_t flags) {
  return fmt::format("PCAN-Basic {} (0x{:08X})", pcan_status_text(flags), flags);
}

Result<std::optional<std::string>> check_pcan_status(PcanState& s, uint32_t flags) {
  const bool overrun = (flags & kPcanOverrun) != 0;
  if (overrun) ++s.overruns;
  const std::string text = pcan_status_text(flags);
  // An overrun counts as a change even when the text repeats.
  const bool changed = text != s.state || overrun;
  s.state = text;
  if (changed && flags != 0) ++s.warnings;
  // The flag 0x40 fails a transmitting channel but gives a silent one just an event.
  if (flags != 0 && ((flags & ~kPcanTolerated) != 0 || !s.silent))
    return fail(pcan_error_text(flags));
  if (!changed) return std::nullopt;
  return fmt::format("PCAN · {} (0x{:08X})", text, flags);
}

}  // namespace kv::engine
