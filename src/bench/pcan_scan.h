// The discovery of PEAK adapters: the PEAK USB devices that sysfs lists, and the PCAN-USB
// channels that the PCAN-Basic library reports free, busy or absent. No channel is initialised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/devices.h"
#include "json/value.h"

namespace kv::devices {

// One problem number per PEAK USB device (vendor 0c72) under `sysfs`/bus/usb/devices, in byte
// order of the device names: 0 when one of its interfaces has a bound driver, else 28 (no
// driver installed).
std::vector<uint32_t> peak_usb_problems(const std::string& sysfs);

// {ports: [{port, fd}], message, windows: [problem numbers], busy: ["0x51", ...]}; never fails.
json::Value scan_pcan(const Places& places);
json::Value scan_pcan();

}  // namespace kv::devices
