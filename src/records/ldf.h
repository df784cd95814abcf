// A parsed LIN description (LDF) as the user interface receives it: nodes, scalar signals,
// unconditional frames and schedule tables. Plain values; the LIN reader and the schedule
// computation live in the protocols library. Written in the value form only (keys in ascending
// byte order); nothing reads these records back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kv::lin {

// The fixed note every parsed description carries: what the reader takes over and what not.
inline constexpr std::string_view kReaderNote =
    "当前解析标量信号、无条件帧和静态调度；不执行节点配置、诊断传输、事件触发帧和信号编码描述。";

// One scalar signal.
struct Signal {
  std::string name;
  uint8_t bits = 0;      // 1 to 64
  uint64_t initial = 0;  // initial raw value
  std::string publisher;
  std::vector<std::string> subscribers;

  friend bool operator==(const Signal&, const Signal&) = default;
};

// One unconditional frame with its signals and their bit offsets, in definition order.
struct Frame {
  std::string name;
  uint8_t id = 0;  // 0 to 63
  std::string publisher;
  uint64_t length = 0;                                    // data bytes, 1 to 8
  std::vector<std::pair<std::string, uint64_t>> signals;  // signal name, bit offset

  friend bool operator==(const Frame&, const Frame&) = default;
};

// One entry of a schedule table.
struct Slot {
  std::string frame;
  double delay_ms = 0;

  friend bool operator==(const Slot&, const Slot&) = default;
};

struct Ldf {
  double speed_kbps = 0;
  std::string version;
  std::string master;
  std::vector<std::string> slaves;
  std::map<std::string, Signal> signals;               // by name
  std::vector<Frame> frames;                           // in description order
  std::map<std::string, std::vector<Slot>> schedules;  // by table name, entries in table order
  std::vector<std::string> warnings;

  friend bool operator==(const Ldf&, const Ldf&) = default;
};

// Value forms.
json::Value write_lin_signal_json(const Signal& s);
json::Value write_lin_frame_json(const Frame& f);
json::Value write_slot_json(const Slot& s);
json::Value write_ldf_json(const Ldf& ldf);

// The raw values that a schedule request sends instead of the signals' initial values: absent or
// null gives no values; otherwise an object of signal name to unsigned 64-bit integer.
Result<std::map<std::string, uint64_t>> read_lin_values(const json::Value* values);

}  // namespace kv::lin

namespace kv {
using lin::Ldf;
using lin::Slot;
}  // namespace kv
