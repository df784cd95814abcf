// The fields of the one application state. Lock order, wherever a path holds more than one:
// `state`, then the runtime's mutex, then the bench's; nothing waits for `state` while holding
// either of the others. The worker threads take only their own mutex. `import_preview` is taken
// alone, only to copy or replace its value. The atomics carry one self-contained value each. A
// retire (app/retire.h) may wait for the releaser's thread, which takes none of these locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/guarded.h"
#include "app/import_preview.h"
#include "app/live_log.h"
#include "app/start.h"
#include "bench/bench.h"
#include "core/error.h"
#include "core/releaser.h"
#include "engine/runtime.h"
#include "formats/log.h"
#include "json/value.h"
#include "records/db.h"
#include "records/sequence.h"
#include "records/virtual_test.h"
#include "records/workspace.h"
#include "workspace/overlay.h"
#include "workspace/signals.h"
#include "workspace/view.h"

namespace kv::app {

// The application's names for the analysis view, a curve cache entry, a plan run and the open
// comparison job.
using View = workspace::FrameView;
using Curve = workspace::SignalSeries;
using Run = sequence::Run;
using Comparison = workspace::Overlay;
// The connection runtime and the bench, each behind its worker's mutex.
using bench::BenchState;
using engine::Runtime;

// What the user sees: the current log, the project's asset list and database, the title and the
// front-end's `ui` snapshot (kept unchanged).
struct Workspace {
  formats::Log log;
  Assets assets;
  Db db;
  std::string title;
  json::Value ui;
  bool log_without_file = false;  // a demo's log: its name is no file (workspace::Project)
};

// The working state shown now; replaced as a whole on open, import, capture hand-over, review
// and back. A connect starts a slate whose log is the live capture, within its window.
struct Slate {
  View view;
  Workspace workspace;
  std::vector<Curve> curves;
  std::optional<Comparison> comparison;
  LiveWindow live;  // bounded only for a connection's capture
};

// One stored motor-test result; its workspace holds the evidence log and the database copy.
struct CaseRecord {
  Outcome outcome;
  Workspace workspace;
};

// One stored plan run.
struct PlanRecord {
  Run run;
  formats::Log log;
  Db db;
};

struct AppState {
  Slate slate;
  std::optional<Slate> saved;  // present exactly while an evidence review runs
  std::vector<CaseRecord> cases;
  std::vector<PlanRecord> plans;
  Releaser* releaser = nullptr;  // where large replaced values are freed; none: where dropped

  bool reviewing() const { return saved.has_value(); }
};

// Test seam: consulted just before a handler runs; an error it returns fails the request.
using FaultHook = std::function<std::optional<Error>(std::string_view action)>;

class App {
 public:
  App(StartFlags flags, Workspace workspace, Worker<Runtime> runtime, Worker<BenchState> bench);

  Worker<Runtime> runtime;
  Worker<BenchState> bench;
  Releaser releaser;  // outlives `state`, which hands it what a request replaces
  Guarded<AppState> state;
  std::atomic<uint64_t> import_percent{0};
  std::atomic<uint64_t> test_time{0};
  PreviewSlot import_preview;
  std::atomic<bool> cancel_import{false};
  std::atomic<bool> testing{false};
  std::atomic<bool> cancel_test{false};

  const StartFlags flags;

  // Sends an event to a window ("*" for all) through the installed sink; dropped without one.
  void emit(std::string_view event, std::string_view window, const json::Value& payload) const;
  void set_sink(EventSink sink);

  void set_fault(FaultHook hook);
  std::optional<Error> fault(std::string_view action) const;

 private:
  mutable std::mutex hooks_mutex_;  // guards the two hooks below only, never held while calling
  std::shared_ptr<const EventSink> sink_;
  std::shared_ptr<const FaultHook> fault_;
};

// The shell's handle as the handlers see it: how a test run sends its progress events. The boot
// path has none, so nothing it runs can send an event.
struct Shell {
  const App* app;
  void emit(std::string_view event, std::string_view window, const json::Value& payload) const {
    app->emit(event, window, payload);
  }
};

// The first slate of a fresh App: the embedded demo project (an empty project if it cannot load).
Workspace initial_workspace();
// An empty project titled "新工程".
Workspace empty_workspace();

}  // namespace kv::app
