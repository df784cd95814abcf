// What the application state takes from the process at start, how a window learns it (`boot`),
// and how events reach windows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kv::app {

// What `boot` learns of the process: its command line and, in smoke-test mode only, one
// environment variable. A normal start never reads the environment.
struct StartFlags {
  // Every command-line argument, the program path first (argv as given).
  std::vector<std::string> args;
  // Looks an environment variable up; empty means the process environment (std::getenv).
  // Tests put their own table here.
  std::function<std::optional<std::string>(std::string_view name)> getenv;

  static StartFlags from_main(int argc, char** argv);
};

// Smoke-test mode: some argument is exactly "--smoke" or exactly "--bench-smoke".
bool smoke_mode(const StartFlags& flags);

struct Request;

// Unlocked group: the reply of `init` (run through the table without a shell, so nothing on this
// path sends an event) with the five start flags "smoke", "benchSmoke", "verifyPcan",
// "verifyListen" and "bench". A failure shows its outermost message alone.
Result<json::Value> handle_boot(Request& req);

// Events the back-end sends to windows: "test-progress" to "main" while a test runs (from the
// request's thread), "plot-closed" to every window ("*") when the plot window is destroyed (from
// the window thread). The sink may therefore be called from any thread, also while a request is
// running; the shell hands the event to its window thread. A sink that fails just drops the
// event. Without a sink, events are dropped.
using EventSink = std::function<void(std::string_view event, std::string_view window,
                                     const json::Value& payload)>;

}  // namespace kv::app
