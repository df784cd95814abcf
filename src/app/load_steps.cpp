#include "app/load_steps.h"

#include <vector>

#include "app/progress.h"

namespace kv::app {

Result<Guarded<Runtime>::Access> load_guards(App& app, const AppState& st) {
  if (st.reviewing()) return fail("请先退出证据回看");
  auto rt = app.runtime.shared->lock();
  if (rt->engine.mode != Mode::Offline || app.testing.load()) return fail("请先断开通道并结束测试");
  {
    auto b = app.bench.shared->lock();
    if (bench_has_channel(*b)) return fail("请先断开通道并结束测试");
  }
  return rt;
}

Workspace workspace_from_project(workspace::Project p) {
  Workspace ws;
  ws.log = std::move(p.log);
  ws.assets = std::move(p.assets);
  ws.db = std::move(p.db);
  ws.title = std::move(p.name);
  ws.ui = std::move(p.ui);
  ws.log_without_file = p.log_without_file;
  return ws;
}

formats::Progress import_reporter(App& app) {
  return [&app](uint64_t total, uint64_t done, std::span<const Frame> frames) {
    return import_progress(app, total, done, frames);
  };
}

}  // namespace kv::app
