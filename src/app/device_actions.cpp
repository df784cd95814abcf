// Adapter discovery: `scan` (the PEAK adapters, only while the runtime is offline) and
// `bench_scan` (everything the machine offers, at any time, without a lock).
#include "app/handlers.h"
#include "bench/devices.h"
#include "bench/pcan_scan.h"

namespace kv::app {

Result<json::Value> handle_scan(Request& req) {
  auto rt = req.app.runtime.shared->lock();
  if (rt->engine.mode != Mode::Offline) return fail("请断开通道后扫描");
  return devices::scan_pcan();
}

Result<json::Value> handle_bench_scan(App& app) {
  if (std::optional<Error> e = app.fault("bench_scan")) return fail(std::move(*e));
  return devices::scan_devices();
}

}  // namespace kv::app
