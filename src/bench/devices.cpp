#include "bench/devices.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "bench/loopback.h"
#include "bench/pcan_channel.h"
#include "bench/pcan_device.h"
#include "bench/pcan_library.h"
#include "bench/pcan_scan.h"
#include "bench/serial_port.h"
#include "bench/slcan.h"
#include "bench/socketcan.h"
#include "core/number_text.h"
#include "core/text.h"

namespace kv::devices {

namespace {

constexpr std::array<uint32_t, 9> kRates = {10, 20, 50, 100, 125, 250, 500, 800, 1000};
constexpr uint32_t kMaxDataRate = 8000;
constexpr uint32_t kMinSerialRate = 1200;
constexpr uint32_t kMaxSerialRate = 4'000'000;

std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

json::Array texts(const std::vector<std::string>& names) {
  json::Array out;
  for (const std::string& n : names) out.push_back(json::Value(n));
  return out;
}

Result<std::unique_ptr<Device>> open_pcan_device(const Config& c, const Places& places) {
  Port port;
  port.channel = c.channel;
  port.port = KV_TRY(parse_pcan_endpoint(c.endpoint));
  port.rate = c.rate;
  port.data_rate = c.data_rate;
  port.fd = c.fd;
  port.mode = c.silent ? Mode::Monitor : Mode::Hardware;
  PcanChannel channel = KV_TRY(open_pcan(port, places.pcan_library));
  return std::unique_ptr<Device>(std::make_unique<PcanDevice>(
      std::move(channel), c.rate, c.fd ? std::optional<uint32_t>(c.data_rate) : std::nullopt));
}

Result<std::unique_ptr<Device>> open_loopback_device(const Config&, const Places&) {
  return std::unique_ptr<Device>(std::make_unique<LoopbackDevice>());
}

Result<std::unique_ptr<Device>> open_slcan_device(const Config& c, const Places&) {
  return slcan_open(c);
}

Result<std::unique_ptr<Device>> open_socketcan_device(const Config& c, const Places&) {
  return socketcan_open(c);
}

// Every driver a configuration may name: its name (case matters), how it opens, and what its
// adapters can carry. A new driver is one row here.
struct Driver {
  std::string_view name;
  Result<std::unique_ptr<Device>> (*open)(const Config&, const Places&);
  Capabilities capabilities;
};

constexpr std::array<Driver, 4> kDrivers = {{
    // PCAN-Basic has no remote requests on the bench's send path.
    {"pcan", open_pcan_device, {.remote = false}},
    {"slcan", open_slcan_device, {}},
    {"loopback", open_loopback_device, {.physical = false}},
    {"socketcan", open_socketcan_device, {}},
}};

const Driver* find_driver(std::string_view name) {
  const auto it = std::ranges::find(kDrivers, name, &Driver::name);
  return it == kDrivers.end() ? nullptr : &*it;
}

}  // namespace

std::optional<Capabilities> driver_capabilities(std::string_view driver) {
  const Driver* d = find_driver(driver);
  if (!d) return std::nullopt;
  return d->capabilities;
}

Places system_places() { return Places{"/sys", system_pcan_library_paths()}; }

Result<void> check_device_config(const Config& c) {
  if (c.channel < 1 || c.channel > 256) return fail("逻辑通道须为 1–256");
  if (trim_white_space(c.endpoint).empty()) return fail("设备地址不能为空");
  if (std::ranges::find(kRates, c.rate) == kRates.end()) return fail("不支持的仲裁速率");
  if (c.fd && (c.data_rate < c.rate || c.data_rate > kMaxDataRate)) return fail("FD 数据速率无效");
  if (c.serial_rate < kMinSerialRate || c.serial_rate > kMaxSerialRate) return fail("串口速率无效");
  if (!find_driver(c.driver)) return fail("未知设备驱动");
  return {};
}

Result<uint16_t> parse_pcan_endpoint(std::string_view endpoint) {
  std::string_view digits = strip_repeated(strip_repeated(endpoint, "0x"), "0X");
  if (digits.empty()) return fail(number_text::kEmptyInt);
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail(number_text::kInvalidDigit);
  // Digit by digit, as the standard parse does: a number that outgrows 16 bits is too large
  // even when a bad digit follows.
  uint32_t v = 0;
  for (char ch : digits) {
    const int d = hex_digit(ch);
    if (d < 0) return fail(number_text::kInvalidDigit);
    v = (v << 4) | static_cast<uint32_t>(d);
    if (v > 0xFFFF) return fail(number_text::kTooLarge);
  }
  return static_cast<uint16_t>(v);
}

Result<std::unique_ptr<Device>> open_device(const Config& c, const Places& places) {
  KV_CHECK(check_device_config(c));
  const Driver* d = find_driver(c.driver);
  if (!d) return fail(fmt::format("当前平台不支持 {} 驱动", c.driver));
  return d->open(c, places);
}

Result<std::unique_ptr<Device>> open_device(const Config& c) {
  return open_device(c, system_places());
}

json::Value scan_devices(const Places& places) {
  const std::vector<std::string> can =
      socketcan_supported() ? list_can_interfaces(places.sysfs) : std::vector<std::string>{};
  return json::Object{{"pcan", scan_pcan(places)},
                      {"platform", json::Value("linux")},
                      {"serial", json::Value(texts(list_serial_ports(places.sysfs)))},
                      {"socketcan", json::Value(texts(can))}};
}

json::Value scan_devices() { return scan_devices(system_places()); }

}  // namespace kv::devices
