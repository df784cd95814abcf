// One initialised PCAN-Basic channel: opened by `open_pcan` from the port settings, read,
// written, polled and reset through four operations, and closed (uninitialised, the library
// unloaded) when dropped. The bench's PCAN device wraps one; the connection runtime drives its
// single hardware channel through the same operations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "bench/pcan_api.h"
#include "bench/pcan_library.h"
#include "core/error.h"
#include "core/shared_text.h"
#include "records/frame.h"
#include "records/wire.h"

namespace kv::devices {

// What one read of a channel gives besides a frame.
struct PcanNothing {  // the receive queue is empty
  friend bool operator==(const PcanNothing&, const PcanNothing&) = default;
};
struct PcanEcho {  // the echo of a frame this channel transmitted
  friend bool operator==(const PcanEcho&, const PcanEcho&) = default;
};
struct PcanFlags {  // a status report: bus-error and overrun bits
  pcan_api::Status flags = 0;
  friend bool operator==(const PcanFlags&, const PcanFlags&) = default;
};
using PcanRead = std::variant<PcanNothing, Frame, PcanEcho, PcanFlags>;

class PcanChannel {
 public:
  PcanChannel(PcanChannel&& o) noexcept;
  PcanChannel& operator=(PcanChannel&&) = delete;
  PcanChannel(const PcanChannel&) = delete;
  PcanChannel& operator=(const PcanChannel&) = delete;
  ~PcanChannel();  // uninitialises the channel, then unloads the library

  pcan_api::Handle port() const { return port_; }
  uint16_t channel() const { return channel_; }
  bool fd() const { return fd_; }
  bool silent() const { return silent_; }
  // The driver confirmed that it returns transmitted frames as echoes.
  bool echo() const { return echo_; }

 private:
  friend Result<PcanChannel> open_pcan(const Port& port, std::span<const std::string> library);
  friend Result<pcan_api::Status> pcan_get_status(PcanChannel& s);
  friend Result<void> pcan_reset(PcanChannel& s);
  friend Result<PcanRead> pcan_read(PcanChannel& s, uint64_t now_us);
  friend Result<void> pcan_write(PcanChannel& s, const Frame& frame);

  PcanChannel(PcanLibrary library, const Port& port);

  PcanLibrary library_;
  pcan_api::ReadFn* read_ = nullptr;
  pcan_api::ReadFdFn* read_fd_ = nullptr;
  pcan_api::WriteFn* write_ = nullptr;
  pcan_api::WriteFdFn* write_fd_ = nullptr;
  pcan_api::HandleFn* uninitialize_ = nullptr;
  pcan_api::HandleFn* get_status_ = nullptr;
  pcan_api::HandleFn* reset_ = nullptr;
  pcan_api::Handle port_ = 0;
  uint16_t channel_ = 0;
  bool fd_ = false;
  bool silent_ = false;
  bool echo_ = false;
  bool initialised_ = false;
  SharedText source_;
};

// Whether a handle names a PCAN-USB channel: 0x51-0x58 or 0x509-0x510.
bool is_pcan_usb_handle(uint32_t handle);

// The classic bit timing of a nominal rate (125, 250, 500, 1000 kbit/s), else "仲裁速率无效".
Result<pcan_api::Baudrate> pcan_btr(uint32_t rate);

// The bit-rate text of CAN_InitializeFD at 80 MHz for a nominal and data rate (kbit/s) and their
// sample points (hundredths of a per cent, 0 for the default). Checks the nominal rate, the data
// rate, then the two sample points, each with its own text.
Result<std::string> pcan_fd_bitrate(uint32_t rate, uint32_t data_rate, uint16_t nominal_sample,
                                    uint16_t data_sample);

// Opens the channel `port.port` for logical channel `port.channel`: mode "monitor" listen-only,
// "hardware" transmitting; FD per `port.fd`. Reads back listen-only and the bit rates, and asks
// for echoes on a transmitting channel. A failure leaves the channel uninitialised and the
// library unloaded. `library`: the candidate paths of the PCAN-Basic library.
Result<PcanChannel> open_pcan(const Port& port, std::span<const std::string> library);
Result<PcanChannel> open_pcan(const Port& port);  // from the system library folders

// The bus-error flags (0 when all is well); any other bit is the "PCAN-Basic" error.
Result<pcan_api::Status> pcan_get_status(PcanChannel& s);
// Empties the channel's receive and transmit queues; refused on a listen-only channel.
Result<void> pcan_reset(PcanChannel& s);
// One read: a frame (`us` = `now_us`, `original` the adapter's time stamp), an echo, a status
// report, nothing, or an error.
Result<PcanRead> pcan_read(PcanChannel& s, uint64_t now_us);
// Hands one Tx frame of this channel to the driver; refused while the status is not 0.
Result<void> pcan_write(PcanChannel& s, const Frame& frame);

}  // namespace kv::devices
