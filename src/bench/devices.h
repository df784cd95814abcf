// The one interface behind which the bench drives every bus channel, the checks of a device
// configuration, the one place where devices are created, and the scan of what the machine
// offers (serial ports, Linux CAN interfaces, PEAK adapters).
//
// A device knows nothing of the bench: it converts between `Frame` and one adapter and reports
// what went wrong as a text. It holds no lock and starts no thread; one caller uses it at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "records/bench_request.h"
#include "records/frame.h"

namespace kv::devices {

// One open adapter channel bound to one logical bench channel.
class Device {
 public:
  virtual ~Device() = default;  // closes the channel
  // One received frame (`us` = `now_us`, `dir` Rx), nullopt when none is waiting, or an error;
  // returns at once on an idle adapter.
  virtual Result<std::optional<Frame>> receive(uint64_t now_us) = 0;
  // Success means the adapter accepted the frame, not that it reached the bus.
  virtual Result<void> send(const Frame& frame) = 0;
  // Withdraws what the device still holds for transmission (each device says what that is).
  virtual Result<void> clear() = 0;
};

// What a driver's adapters can carry, as far as the bench must know before it sends.
struct Capabilities {
  bool remote = true;    // remote requests
  bool physical = true;  // drives a real bus, so transmitting needs the user's confirmation
};

// The capabilities of a driver a configuration may name; nullopt for any other name.
std::optional<Capabilities> driver_capabilities(std::string_view driver);

// Where the devices look for what the machine offers: the system's places by default; tests
// point them at a scratch sysfs tree and a fake PCAN-Basic library.
struct Places {
  std::string sysfs = "/sys";
  // Absolute paths of the PCAN-Basic library, tried in order.
  std::vector<std::string> pcan_library;
};

// "/sys" and the system library folders.
Places system_places();

// The first failed rule's text: channel, endpoint, rate, FD data rate, serial rate, driver.
Result<void> check_device_config(const Config& config);

// The PCAN channel handle an endpoint names: every leading "0x", then every leading "0X", is
// removed and the rest read as a 16-bit hexadecimal number (one leading "+" allowed), with the
// integer-parse texts on failure. "0x0x51", "0X51" and "51" all give 0x51.
Result<uint16_t> parse_pcan_endpoint(std::string_view endpoint);

// Validates, then opens the device `driver` names. A failure leaves nothing open or loaded.
Result<std::unique_ptr<Device>> open_device(const Config& config, const Places& places);
Result<std::unique_ptr<Device>> open_device(const Config& config);

// {platform, serial, socketcan, pcan}; never fails.
json::Value scan_devices(const Places& places);
json::Value scan_devices();

}  // namespace kv::devices
