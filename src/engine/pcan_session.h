// The seam between the connection runtime and an open PCAN-Basic channel: the session's four
// operations, the opener that `App` installs, and the status bookkeeping that the runtime and the
// bench's PCAN device share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "records/frame.h"
#include "records/wire.h"

namespace kv::engine {

// One result of reading an open channel.
struct PcanRead {
  enum class Kind : uint8_t { Empty, Frame, Echo, Status };
  Kind kind = Kind::Empty;
  Frame frame;         // Kind::Frame: stamped with the host time of the read, its device time in
                       // `original` when the device gave one
  uint32_t flags = 0;  // Kind::Status
};

// One open channel; dropping it closes the channel.
class PcanSession {
 public:
  virtual ~PcanSession() = default;
  // The channel's status flags.
  virtual Result<uint32_t> get_status() = 0;
  // Empties the device's receive and transmit queues.
  virtual Result<void> reset() = 0;
  // One read, given the host time in microseconds since the runtime's clock base.
  virtual Result<PcanRead> read(uint64_t now_us) = 0;
  virtual Result<void> write(const Frame& frame) = 0;
};

struct OpenedPcan {
  std::unique_ptr<PcanSession> session;
  bool echo = false;  // the channel returns an echo of every frame it transmitted
};

// Opens the channel of a connect request's port settings (`port`, `channel`, `mode` monitor =
// silent or hardware, `rate`, `fd`, `data_rate`); the error is the opener's own text.
using PcanOpener = std::function<Result<OpenedPcan>(const Port& port)>;

// The status bookkeeping of one open channel.
struct PcanState {
  std::optional<uint32_t> data_rate;  // kbit/s, FD channels only
  std::string state = "正常";         // the last status text
  uint64_t echoed = 0;
  uint64_t overruns = 0;
  uint64_t warnings = 0;  // status changes reported
  uint32_t rate = 0;      // kbit/s
  uint16_t port = 0;      // the PCAN-Basic channel handle
  bool silent = false;
  bool echo = false;
};

// The overrun bits of the status flags.
inline constexpr uint32_t kPcanOverrun = 0x42;
// The bus-error and overrun bits a silent channel tolerates.
inline constexpr uint32_t kPcanTolerated = 0x4005E;

// The text of a PCAN-Basic status: the exact codes first, then single bits ("正常" for 0).
const char* pcan_status_text(uint32_t flags);
// "PCAN-Basic {text} (0x{flags:08X})".
std::string pcan_error_text(uint32_t flags);

// Takes the status flags: counts overruns and changes, keeps the text; fails with the
// "PCAN-Basic" text for any flag on a transmitting channel, and for a flag beyond the bus errors
// and overruns on a silent one; otherwise answers "PCAN · {text} (0x{flags:08X})" when the status
// changed.
Result<std::optional<std::string>> check_pcan_status(PcanState& state, uint32_t flags);

}  // namespace kv::engine
