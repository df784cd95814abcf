#include "app/app.h"

#include <cstdio>
#include <cstdlib>

#include "app/dispatcher.h"
#include "app/load_steps.h"
#include "app/replies.h"
#include "app/state.h"
#include "bench/pcan_runtime.h"
#include "engine/capture_thread.h"
#include "workspace/demo.h"

namespace kv::app {

namespace {

[[noreturn]] void die(const Error& e) {
  std::fprintf(stderr, "%s\n", e.joined().c_str());
  std::exit(EXIT_FAILURE);
}

}  // namespace

// ---- the application state ----

App::App(StartFlags f, Workspace workspace, Worker<Runtime> rt, Worker<BenchState> b)
    : runtime(std::move(rt)), bench(std::move(b)), flags(std::move(f)) {
  auto st = state.lock();
  st->slate.workspace = std::move(workspace);
  st->releaser = &releaser;
}

void App::emit(std::string_view event, std::string_view window, const json::Value& payload) const {
  std::shared_ptr<const EventSink> sink;
  {
    std::lock_guard l(hooks_mutex_);
    sink = sink_;
  }
  if (sink && *sink) (*sink)(event, window, payload);
}

void App::set_sink(EventSink sink) {
  auto p = std::make_shared<const EventSink>(std::move(sink));
  std::lock_guard l(hooks_mutex_);
  sink_ = std::move(p);
}

void App::set_fault(FaultHook hook) {
  auto p = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
  std::lock_guard l(hooks_mutex_);
  fault_ = std::move(p);
}

std::optional<Error> App::fault(std::string_view action) const {
  std::shared_ptr<const FaultHook> hook;
  {
    std::lock_guard l(hooks_mutex_);
    hook = fault_;
  }
  if (!hook) return std::nullopt;
  return (*hook)(action);
}

Workspace initial_workspace() {
  auto demo = workspace::load_demo();
  if (demo) return workspace_from_project(std::move(*demo));
  // The program still works without its demo: start on an empty project and say why.
  log_internal("start", demo.error());
  return empty_workspace();
}

Workspace empty_workspace() {
  Workspace ws;
  ws.title = "新工程";
  return ws;
}

std::unique_ptr<App> new_app(StartFlags flags) {
  return new_app(std::move(flags), engine::steady_clock());
}

std::unique_ptr<App> new_app(StartFlags flags, std::shared_ptr<const engine::Clock> clock) {
  return new_app(std::move(flags), std::move(clock), engine::kLiveLogLimit);
}

std::unique_ptr<App> new_app(StartFlags flags, std::shared_ptr<const engine::Clock> clock,
                             size_t live_limit) {
  Workspace workspace = initial_workspace();
  engine::RuntimeSetup setup;
  setup.clock = clock;
  setup.live_limit = live_limit;
  setup.open_pcan = devices::runtime_pcan_opener();
  auto runtime = start_worker(engine::new_runtime(std::move(setup)), engine::capture_loop);
  if (!runtime) die(runtime.error());
  auto bench = bench::start_bench(bench::new_bench(clock));
  if (!bench) {
    runtime->halt();  // stop the capture thread before the process ends
    die(bench.error());
  }
  return std::make_unique<App>(std::move(flags), std::move(workspace), std::move(*runtime),
                               std::move(*bench));
}

void close_at_exit(std::unique_ptr<App> app) {
  if (!app) return;
  if constexpr (!kFreeAtExit) {
    app->releaser.abandon();
    // The state is nothing but memory (no file, device or thread): moved out and never dropped.
    AppState* left = new AppState(std::move(*app->state.lock()));
    static_cast<void>(left);
  }
  app.reset();
}

void set_event_sink(App& app, EventSink sink) { app.set_sink(std::move(sink)); }

void advance_clock(App& app, engine::ManualClock& clock, engine::Duration d) {
  // The runtime before the bench, as every holder of both takes them.
  auto rt = app.runtime.shared->lock();
  auto b = app.bench.shared->lock();
  clock.advance(d);
}

void run_capture_pass(App& app) {
  auto rt = app.runtime.shared->lock();
  engine::capture_pass(*rt);
}

void settle_bench(App& app) {
  auto b = app.bench.shared->lock();
  for (int i = 0; i < 1024; ++i) {
    bench::tick_or_disconnect(*b);
    const std::optional<engine::Instant> due = bench::next_bench_deadline(*b);
    if (!due || *due > b->clock->now()) return;
  }
}

void inject_failure(App& app, std::string action, std::vector<std::string> chain) {
  if (chain.empty()) {
    app.set_fault(nullptr);
    return;
  }
  Error e(chain.back());
  for (size_t i = chain.size() - 1; i-- > 0;) e.context(chain[i]);
  app.set_fault([action = std::move(action), e = std::move(e)](std::string_view a) {
    return a == action ? std::optional<Error>(e) : std::nullopt;
  });
}

// ---- request entry ----

std::expected<json::Value, std::string> answer_request(App& app, std::string_view action,
                                                       const json::Value& arg) {
  Shell shell{&app};
  Result<json::Value> r = dispatch(app, action, arg, &shell);
  if (!r && r.error().is_internal()) {
    log_internal(action, r.error());
    return std::unexpected(internal_text(r.error()));
  }
  if (!r) return std::unexpected(r.error().joined(": "));
  return std::move(*r);
}

}  // namespace kv::app
