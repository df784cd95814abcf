// The window-event handler. It runs on the window thread and never takes the `state` lock, so a
// long request holding it cannot delay the stop when the main window closes.
#include "app/app.h"
#include "app/progress.h"
#include "app/state.h"

namespace kv::app {

namespace {

constexpr std::string_view kPlot = "plot";

// Everything closing the main window stops: all sending, the runtime's connection, and the
// bench's jobs, channels and recorder. Running it twice finds nothing left the second time.
void stop_everything(App& app) {
  stop_all_sends(app);
  {
    auto rt = app.runtime.shared->lock();
    disconnect(*rt);
  }
  auto b = app.bench.shared->lock();
  stop_bench_jobs(*b, "台架断开");
  release_bench(*b);
}

}  // namespace

void on_window_event(App& app, std::string_view label, WindowEvent ev, WindowHost& host) {
  if (label != kPlot) {
    if (ev == WindowEvent::CloseRequested) host.close_window(kPlot);
    stop_everything(app);
    return;
  }
  if (ev == WindowEvent::Destroyed) app.emit("plot-closed", "*", json::Value());
}

}  // namespace kv::app
