#include "app/device_actions.h"

#include "bench/devices.h"
#include "bench/pcan_scan.h"

namespace kv::app {

Result<json::Value> handle_scan(Request& req) {
  auto rt = req.app.runtime.shared->lock();
  if (rt->engine.mode != Mode::Offline) return fail("请断开通道后扫描");
  return devices::scan_pcan();
}

Result<json::Value> handle_bench_scan(Request&) { return devices::scan_devices(); }

}  // namespace kv::app
