#include "app/progress.h"

#include <algorithm>

#include "records/hex.h"

namespace kv::app {

void reset_import(App& app) {
  app.cancel_import.store(false);
  {
    auto p = app.import_preview.lock();
    *p = json::Value();
  }
  app.import_percent.store(0);
}

namespace {

uint64_t percent(uint64_t done, uint64_t total) {
  if (total == 0 || done >= total) return 100;
  if (done <= UINT64_MAX / 100) return done * 100 / total;
  __extension__ using u128 = unsigned __int128;
  return static_cast<uint64_t>(static_cast<u128>(done) * 100 / total);
}

}  // namespace

bool import_progress(App& app, uint64_t total, uint64_t done, std::span<const Frame> frames) {
  const uint64_t n = frames.size();
  if (n != 0 && n >= app.import_preview.due()) {
    auto p = app.import_preview.lock();
    if (n >= PreviewSlot::due_from(*p)) {
      const Frame& last = frames.back();
      *p = json::Object{{"channel", json::Value(unsigned{last.key.channel})},
                        {"count", json::Value(n)},
                        {"data", json::Value(hex_bytes(last.data.span()))},
                        {"id", json::Value(unsigned{last.key.id})},
                        {"time", json::Value(last.us)}};
    }
  }
  app.import_percent.store(percent(done, total), std::memory_order_relaxed);
  return !app.cancel_import.load(std::memory_order_relaxed);
}

json::Value heartbeat_json(App& app) {
  json::Value preview;
  {
    auto p = app.import_preview.lock();
    preview = *p;
  }
  json::Value out = json::Value::object();
  out["preview"] = std::move(preview);
  out["progress"] = json::Value(app.import_percent.load());
  out["testing"] = json::Value(app.testing.load());
  out["time"] = json::Value(app.test_time.load());
  return out;
}

void emit_test_progress(App& app, const Shell* shell, const json::Value& request_arg,
                        uint64_t index, uint64_t time_ms, json::Value row) {
  app.test_time.store(time_ms);
  if (!shell) return;
  const json::Value* token = request_arg.find("token");
  json::Value payload = json::Object{{"index", json::Value(index)},
                                     {"row", std::move(row)},
                                     {"time", json::Value(time_ms)},
                                     {"token", token ? *token : json::Value()}};
  shell->emit("test-progress", "main", payload);
}

void stop_all_sends(App& app) {
  app.cancel_test.store(true);
  std::optional<Guarded<Runtime>::Access> rt(app.runtime.shared->lock());
  engine::all_stop(**rt);
  auto b = app.bench.shared->lock();
  bench::stop_bench_jobs(*b, "停止全部发送");
  rt.reset();  // the runtime first, then the bench
}

Result<json::Value> handle_heartbeat(Request& req) { return heartbeat_json(req.app); }

Result<json::Value> handle_cancel_import(Request& req) {
  req.app.cancel_import.store(true);
  return json::Value();
}

}  // namespace kv::app
