#include "bench/pcan_scan.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "bench/pcan_library.h"
#include "bench/sysfs.h"

namespace kv::devices {

namespace {

constexpr std::string_view kPeakVendor = "0c72";
constexpr uint32_t kNoDriver = 28;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// The channel handles a scan asks about, in scan order.
std::vector<uint16_t> usb_handles() {
  std::vector<uint16_t> handles;
  for (uint16_t h = 0x51; h <= 0x58; ++h) handles.push_back(h);
  for (uint16_t h = 0x509; h <= 0x510; ++h) handles.push_back(h);
  return handles;
}

}  // namespace

std::vector<uint32_t> peak_usb_problems(const std::string& sysfs) {
  const std::string devices = sysfs + "/bus/usb/devices";
  std::vector<uint32_t> problems;
  for (const std::string& name : sysfs_entries(devices)) {
    const std::string dir = devices + "/" + name;
    if (sysfs_attribute(dir + "/idVendor") != kPeakVendor) continue;
    bool bound = false;
    for (const std::string& sub : sysfs_entries(dir)) {
      if (sub.starts_with(name + ":") && sysfs_exists(dir + "/" + sub + "/driver")) bound = true;
    }
    problems.push_back(bound ? 0 : kNoDriver);
  }
  return problems;
}

json::Value scan_pcan(const Places& places) {
  const std::vector<uint32_t> problems = peak_usb_problems(places.sysfs);
  std::vector<std::string> notes;
  for (uint32_t p : problems) {
    if (p == kNoDriver) notes.push_back("系统检测到 PEAK USB，驱动未安装（Code 28）");
    else if (p != 0) notes.push_back(fmt::format("PEAK USB 设备异常（系统 Code {}）", p));
  }
  json::Array ports;
  std::vector<std::string> busy;
  std::optional<std::string> query_failure;
  if (auto lib = load_pcan_library(places.pcan_library); !lib) {
    notes.push_back(lib.error().joined());
  } else {
    for (uint16_t h : usb_handles()) {
      auto condition = pcan_get_value(*lib, h, pcan_api::kChannelCondition);
      if (!condition) {
        if (!query_failure) query_failure = condition.error().joined();
        continue;
      }
      if (*condition == 0) continue;
      if (*condition == pcan_api::kConditionAvailable) {
        auto features = pcan_get_value(*lib, h, pcan_api::kChannelFeatures);
        const bool fd = features && (*features & pcan_api::kFeatureFd);
        ports.push_back(json::Object{{"fd", json::Value(fd)}, {"port", json::Value(unsigned{h})}});
      } else {
        busy.push_back(fmt::format("0x{:X}", h));
      }
    }
  }
  if (!busy.empty())
    notes.push_back(fmt::format("端口 {} 已被占用，请检查其他 CAN 软件", join(busy, "、")));
  if (ports.empty()) {
    if (query_failure) notes.push_back("通道查询失败 · " + *query_failure);
    else if (notes.empty() && !problems.empty())
      notes.push_back("系统已识别 PEAK USB，但没有可用 PCAN-USB 通道，请检查设备型号和驱动");
    else if (notes.empty()) notes.push_back("未发现在线 PEAK USB 设备，请检查 USB 连接");
  }
  json::Array windows;
  for (uint32_t p : problems) windows.push_back(json::Value(p));
  json::Array busy_json;
  for (std::string& b : busy) busy_json.push_back(json::Value(std::move(b)));
  return json::Object{{"busy", json::Value(std::move(busy_json))},
                      {"message", json::Value(join(notes, "。"))},
                      {"ports", json::Value(std::move(ports))},
                      {"windows", json::Value(std::move(windows))}};
}

json::Value scan_pcan() { return scan_pcan(system_places()); }

}  // namespace kv::devices
