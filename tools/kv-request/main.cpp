// kv-request: every action without a window. Builds the application state as the program does,
// reads one request per line from standard input, {"action": <text>, "arg": <value>} ("arg"
// defaults to an empty object), and prints one line per reply, {"ok": <reply>} or
// {"error": "<text>"}, and one line per event the back-end sends to a window,
// {"event": <name>, "window": <label>, "payload": <value>}.
//
// The command line and the environment reach `boot` as the program's would ("--smoke",
// "--bench-smoke", KELVORAN_VERIFY_PCAN). For checking error paths by hand, `--fail` makes one
// action fail with a chain of messages (outermost first, separated by "|"):
//   kv-request --fail 'init=外层|原因|根因'
// For checking the bus without a wall clock, `--manual-clock` runs the App on a clock that stands
// still; a line {"advance": <ms>} then moves it (never within a pass of the capture or the bench
// thread) and runs one pass of the capture thread at once, answered by {"advanced": <ms>}; before
// every line the bench does all that is due at the standing time, so its replies do not depend on
// when its thread ran:
//   kv-request --manual-clock
// `--live-limit N` bounds the live log of a connection at N frames in place of millions, so that a
// short run reaches the bound:
//   kv-request --manual-clock --live-limit 1000
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "engine/clock.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

std::mutex out_mutex;

void print_line(const kv::json::Value& v) {
  const std::string line = kv::json::to_compact(v);
  std::lock_guard l(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_error(std::string text) {
  print_line(kv::json::Object{{"error", kv::json::Value(std::move(text))}});
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

int main(int argc, char** argv) {
  std::shared_ptr<kv::engine::ManualClock> manual;
  size_t live_limit = kv::engine::kLiveLogLimit;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--manual-clock") manual = std::make_shared<kv::engine::ManualClock>();
    if (a == "--live-limit") {
      const std::string_view n = i + 1 < argc ? argv[i + 1] : "";
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), live_limit);
      if (ec != std::errc() || end != n.data() + n.size() || live_limit == 0) {
        std::fprintf(stderr, "kv-request: --live-limit expects a positive frame count\n");
        return 2;
      }
    }
  }
  auto flags = kv::app::StartFlags::from_main(argc, argv);
  std::shared_ptr<const kv::engine::Clock> clock = manual;
  if (!clock) clock = kv::engine::steady_clock();
  auto app = kv::app::new_app(std::move(flags), std::move(clock), live_limit);

  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) != "--fail") continue;
    const std::string_view spec = argv[++i];
    const size_t eq = spec.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      std::fprintf(stderr, "kv-request: --fail expects ACTION=MESSAGE|CAUSE|...\n");
      return 2;
    }
    kv::app::inject_failure(*app, std::string(spec.substr(0, eq)), split(spec.substr(eq + 1), '|'));
  }

  kv::app::set_event_sink(
      *app, [](std::string_view event, std::string_view window, const kv::json::Value& payload) {
        print_line(kv::json::Object{{"event", kv::json::Value(event)},
                                    {"payload", payload},
                                    {"window", kv::json::Value(window)}});
      });

  std::string line;
  while (std::getline(std::cin, line)) {
    if (blank(line)) continue;
    auto request = kv::json::parse(line);
    if (!request) {
      print_error(request.error().joined(": "));
      continue;
    }
    if (manual) kv::app::settle_bench(*app);
    const kv::json::Value* action = request->find("action");
    const kv::json::Value* advance = request->find("advance");
    if (manual && !action && advance && advance->is_uint()) {
      kv::app::advance_clock(*app, *manual, std::chrono::milliseconds(advance->as_uint()));
      kv::app::run_capture_pass(*app);
      kv::app::settle_bench(*app);
      print_line(kv::json::Object{{"advanced", *advance}});
      continue;
    }
    if (!action || !action->is_string()) {
      print_error("请求需要 action 文本");
      continue;
    }
    const kv::json::Value* arg = request->find("arg");
    const kv::json::Value empty = kv::json::Value::object();
    auto reply = kv::app::answer_request(*app, action->as_string(), arg ? *arg : empty);
    if (reply) print_line(kv::json::Object{{"ok", std::move(*reply)}});
    else print_error(std::move(reply.error()));
  }
  kv::app::close_at_exit(std::move(app));
  return 0;
}
