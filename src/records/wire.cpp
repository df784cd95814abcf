#include "records/wire.h"

namespace kv {

const char* fault_label(Fault f) {
  switch (f) {
    case Fault::None: return "正常";
    case Fault::Ack: return "缺少 ACK";
    case Fault::Bit: return "位错误";
    case Fault::Stuff: return "填充错误";
    case Fault::Form: return "格式错误";
    case Fault::Crc: return "CRC 错误";
    case Fault::Sample: return "采样错误";
  }
  return "正常";
}

}  // namespace kv
