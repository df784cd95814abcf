// The status texts of PCAN-Basic codes and the status bookkeeping of one open PCAN channel,
// shared by the bench's PCAN device and the connection runtime's hardware channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bench/pcan_api.h"
#include "core/error.h"

namespace kv::devices {

// The text of a status code: exact codes first ("正常", "通道已占用", ...), then single bits
// (bus-off, error passive, bus heavy, bus light, overrun, transmit queue full), else "驱动错误".
std::string_view pcan_status_text(pcan_api::Status status);

// "PCAN-Basic <text> (0x<eight upper-case hex digits>)".
Error pcan_status_error(pcan_api::Status status);
// Success for 0, else the error above.
Result<void> pcan_status_code(pcan_api::Status status);

// What an open channel has seen of its status.
struct PcanState {
  std::optional<uint32_t> data_rate;  // kbit/s, FD channels only
  std::string state = "正常";         // the last status text
  uint64_t echoed = 0;                // echoes of transmitted frames
  uint64_t overruns = 0;              // status reports with an overrun bit
  uint64_t warnings = 0;              // status changes to a non-zero status
  uint32_t rate = 0;                  // nominal, kbit/s
  uint16_t port = 0;                  // the channel handle
  bool silent = false;
  bool echo = false;  // the driver returns transmitted frames as echoes

  friend bool operator==(const PcanState&, const PcanState&) = default;
};

// Counts the status `flags` into `state` and judges them: a listen-only channel tolerates bus
// errors and overruns, a transmitting one nothing; a refusal is the "PCAN-Basic" error of the
// flags. On success, the event text "PCAN · <text> (0x<code>)" when the status changed.
Result<std::optional<std::string>> check_pcan_status(PcanState& state, pcan_api::Status flags);

}  // namespace kv::devices
