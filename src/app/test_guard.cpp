#include "app/test_guard.h"

namespace kv::app {

Result<TestRun> check_test_allowed(App& app, std::optional<uint64_t> generation) {
  std::optional<TestRun> run;
  {
    auto st = app.state.lock();
    auto rt = app.runtime.shared->lock();
    if (!generation || *generation != rt->generation)
      return fail("已全停或通道已切换，请重新确认任务");
    bool bench_busy;
    {
      auto b = app.bench.shared->lock();
      bench_busy = bench_has_channel(*b);
    }
    if (bench_busy) return fail("运行独立虚拟测试前请断开台架");
    if (rt->engine.mode == Mode::Monitor || rt->engine.mode == Mode::Hardware || st->reviewing())
      return fail("请退出证据回看并断开设备");
    Db copy = st->slate.workspace.db;
    // One exchange tests and sets: a refused run never touches the running one's flag.
    if (app.testing.exchange(true)) return fail("测试运行中");
    run.emplace(TestRun(app, std::move(copy)));
    app.cancel_test.store(false);
  }
  app.test_time.store(0);
  return std::move(*run);
}

Result<json::Value> handle_cancel_test(Request& req) {
  req.app.cancel_test.store(true);
  return json::Value();
}

}  // namespace kv::app
