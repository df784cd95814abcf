// The back-end's public entry: build the one application state, answer requests, and take the
// window events of the desktop shell. Everything a window can do reaches the back-end through
// answer_request; nothing here needs a window, so the request driver and the tests use the same
// entry as the program.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/start.h"
#include "app/state.h"
#include "engine/clock.h"
#include "json/value.h"

namespace kv::app {

// `App`, the one application state, is defined in app/state.h (complete here, so a holder of the
// unique_ptr below can drop it).

// Builds the application state and starts its capture and bench threads. A thread that cannot
// be started ends the process ("failed to spawn thread"). Dropping the App stops and joins both
// threads.
std::unique_ptr<App> new_app(StartFlags flags);
// Development seam for the request driver and the tests: the same App on `clock`, which the
// runtime, both threads and the recordings then read (a manual clock stands still until moved).
std::unique_ptr<App> new_app(StartFlags flags, std::shared_ptr<const engine::Clock> clock);
// Development seam for the request driver and the tests: the same App on `clock` with live logs
// of at most `live_limit` frames, so that a short run shows what a long one does.
std::unique_ptr<App> new_app(StartFlags flags, std::shared_ptr<const engine::Clock> clock,
                             size_t live_limit);
// The process's last use of its App: ends it as dropping it does (threads stopped and joined,
// recordings flushed and closed, events sent), but leaves the memory of its state and the frees
// its releaser still holds to the operating system, which takes them back with the process at
// once, where freeing a log frame by frame takes tens of milliseconds. A build with leak checks
// (kFreeAtExit) frees everything.
void close_at_exit(std::unique_ptr<App> app);
// Development seam: moves a manual clock under the runtime and the bench locks, so that no pass
// of either thread sees the clock move halfway through (a bench pass reads the clock at each of
// its steps; one that straddled the move would send and read in a different order than passes at
// the new time do).
void advance_clock(App& app, engine::ManualClock& clock, engine::Duration d);
// Development seam: runs one pass of the capture thread at once, under the runtime lock, so that
// whoever moved a manual clock sees the step's outcome in its next request.
void run_capture_pass(App& app);
// Development seam: under the bench lock, runs passes of the bench thread until nothing is due at
// the clock's present time (at most 1024), so that a request after it sees every due frame sent
// and every waiting frame read.
void settle_bench(App& app);

// Runs one request, from any thread (requests may run concurrently). Ok is the reply; the error
// is the text the user sees: for "boot" the outermost message alone, for every other action the
// whole chain, outermost first, joined by ": ".
std::expected<json::Value, std::string> answer_request(App& app, std::string_view action,
                                                       const json::Value& arg);

// Installs the sink for the events the back-end sends to windows (see EventSink).
void set_event_sink(App& app, EventSink sink);

// What the window-event handler needs of the shell.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Asks the window with this label to close, as the user's close would; does nothing when no
  // such window exists.
  virtual void close_window(std::string_view label) = 0;
};

// Development seam for the request driver and the tests: from now on the named action fails,
// after its group's steps and guards, with this chain of messages (outermost first) in place of
// running its handler. An empty chain removes the failure again.
void inject_failure(App& app, std::string action, std::vector<std::string> chain);

enum class WindowEvent { CloseRequested, Destroyed };

// The one window-event handler, called on the window thread for every window. For the main
// window (any label but "plot"): a close request first asks "plot" to close; a close request and
// the destruction both stop all sending, disconnect the runtime and stop the bench. For "plot":
// destruction sends "plot-closed" (payload null) to every window through the event sink. Never
// takes the workspace lock, so a long request cannot delay the stop.
void on_window_event(App& app, std::string_view label, WindowEvent ev, WindowHost& host);

}  // namespace kv::app
