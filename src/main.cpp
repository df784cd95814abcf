// Process start of the Kelvoran desktop program: the application state first (its capture and
// bench threads run before any window exists), then the shell with its commands and the one
// window-event handler, the application context on its own large stack, and the window system.
#include <cstdio>
#include <memory>
#include <string>

#include "app/app.h"
#include "shell/assets.h"
#include "shell/context.h"
#include "shell/shell.h"

namespace {

// The back-end's window-event handler sees the shell through this adapter.
class HostAdapter : public kv::app::WindowHost {
 public:
  explicit HostAdapter(kv::shell::WindowControl& control) : control_(control) {}
  void close_window(std::string_view label) override { control_.close_window(label); }

 private:
  kv::shell::WindowControl& control_;
};

int app_main(int argc, char** argv) {
  kv::app::StartFlags flags = kv::app::StartFlags::from_main(argc, argv);
  const bool smoke = kv::app::smoke_mode(flags);
  std::unique_ptr<kv::app::App> app = kv::app::new_app(std::move(flags));

  kv::shell::Backend backend;
  backend.smoke = smoke;
  backend.answer = [&app](std::string_view action, const kv::json::Value& arg) {
    return kv::app::answer_request(*app, action, arg);
  };
  backend.window_event = [&app](std::string_view label, kv::shell::WindowEvent ev,
                                kv::shell::WindowControl& control) {
    HostAdapter host(control);
    kv::app::on_window_event(*app, label,
                             ev == kv::shell::WindowEvent::CloseRequested
                                 ? kv::app::WindowEvent::CloseRequested
                                 : kv::app::WindowEvent::Destroyed,
                             host);
  };

  auto context = kv::shell::build_context(kv::shell::embedded_assets());
  if (!context) {
    std::fprintf(stderr, "the application context failed during its creation: %s\n",
                 context.error().joined().c_str());
    return 101;
  }

  int code = 0;
  {
    kv::shell::Shell shell(std::move(*context), std::move(backend));
    kv::app::set_event_sink(
        *app, [&shell](std::string_view event, std::string_view window,
                       const kv::json::Value& payload) { shell.emit(event, window, payload); });
    auto ran = shell.run(argc, argv);
    kv::app::set_event_sink(*app, {});
    if (!ran) {
      std::fprintf(stderr, "Kelvoran 启动失败: %s\n", ran.error().c_str());
      code = 101;
    } else {
      code = *ran;
    }
    // Requests still running hold the shell's workers: ask long ones to end before the pool
    // waits for them.
    (void)kv::app::answer_request(*app, "cancel_import", kv::json::Value::object());
    (void)kv::app::answer_request(*app, "cancel_test", kv::json::Value::object());
  }
  kv::app::close_at_exit(std::move(app));
  return code;
}

}  // namespace

int main(int argc, char** argv) { return app_main(argc, argv); }
