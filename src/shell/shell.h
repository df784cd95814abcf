// The desktop shell: GTK windows holding WebKit web views, the embedded front-end served from a
// custom secure scheme, the command channel, native dialogs, page images and events. It knows
// the back-end only through Backend, so tests can run it over a stand-in.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json/value.h"
#include "shell/context.h"

namespace kv::shell {

// What the back-end's window-event handler may ask of the shell (on the window thread).
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Closes the window as its close button would; nothing when no such window exists.
  virtual void close_window(std::string_view label) = 0;
};

enum class WindowEvent { CloseRequested, Destroyed };

struct Backend {
  // The body of `rpc`; runs on a worker of the blocking pool, several at a time.
  std::function<std::expected<json::Value, std::string>(std::string_view action,
                                                        const json::Value& arg)>
      answer;
  // Called on the window thread for every close request and destruction of a window.
  std::function<void(std::string_view label, WindowEvent event, WindowControl& control)>
      window_event;
  // The process runs a smoke test (`verify` is open, a watchdog bounds the run).
  bool smoke = false;
};

class Shell {
 public:
  Shell(AppContext context, Backend backend);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Sends an event to the window `window` ("*": every window). Safe from any thread; the event
  // is delivered on the window thread, and dropped when no such window is open.
  void emit(std::string_view event, std::string_view window, const json::Value& payload);

  // Starts the window system, creates window `main` (hidden) and runs until the last window has
  // closed (0) or `verify` ended the run (its exit code). Fails with the description of the
  // problem when the window system cannot start.
  std::expected<int, std::string> run(int& argc, char**& argv);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kv::shell
