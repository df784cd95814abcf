// Peak memory of opening saved reports, suites and plans of hostile shapes, through the request
// entry: each shape is about 30 MB, generated here from small valid files that the application
// saves itself, and opened in a fresh process of this program (`kv_bench_reports --case <action>
// <file>`), which prints its peak resident set (getrusage) and the reply's outcome. The parent
// prints one row per shape with the goal: peak within 4 x the file's size + 200 MB.
//
//   shape                 action       the file
//   report-top-steps      open_report  a valid motor report with "steps":[0,0,...] at its top
//   report-result-steps   open_report  its result's steps [0,0,...]
//   report-result-array   open_report  its result's case in the array form, [[0,0,...]]
//   suite-case-steps      open_suite   a motor suite whose first case's result.steps is [0,...]
//   suite-array           open_suite   a suite that is one array [0,0,...]
//   suite-planned-array   open_suite   a suite whose "planned" is [0,0,...]
//   plan-steps            open_plan    a saved plan run with a million steps
//   plan-step-member      open_plan    one step with a member of millions of numbers
//   plan-matches          open_plan    the first row's "matches" (empty) given millions of numbers
//   plan-events           open_plan    a saved run whose "events" hold 700,000 marks
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "app/app.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/fresh_process.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;

constexpr size_t kShapeBytes = 30'000'000;
const fs::path kDir = fs::temp_directory_path() / ("kv-bench-reports-" + std::to_string(getpid()));

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// "0,0,...,0" of about `bytes`, and the same as an array.
std::string zero_run(size_t bytes) {
  std::string s = "0";
  s.reserve(bytes + 2);
  while (s.size() + 2 <= bytes) s += ",0";
  return s;
}
std::string zeros(size_t bytes) { return "[" + zero_run(bytes) + "]"; }
// `text` with `insert` put after the first `after`.
std::string inserted(const std::string& text, std::string_view after, const std::string& insert) {
  const size_t at = text.find(after);
  if (at == std::string::npos) return text;
  return text.substr(0, at + after.size()) + insert + text.substr(at + after.size());
}
std::string repeated(std::string_view unit, size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

json::Value arg_of(std::string_view text) { return *json::parse(text); }

// The small valid files, saved by the application from a plan run and a motor case.
struct Saved {
  std::string motor, plan, suite;
};
Saved save_bases() {
  auto app = app::new_app(app::StartFlags{});
  auto ask = [&](std::string_view action, const std::string& arg) {
    auto r = app::answer_request(*app, action, arg_of(arg));
    if (!r)
      std::fprintf(stderr, "%.*s: %s\n", int(action.size()), action.data(), r.error().c_str());
  };
  ask("run_plan", R"({"channel":"vCAN 1","generation":0,"plan":{"name":"应答","steps":[)"
                  R"({"kind":"mark","text":"a"},{"kind":"delay","ms":3}]}})");
  ask("test", R"({"generation":0,"case":{"name":"通过","config":{"target":1000,"step":100,)"
              R"("period":10,"timeout":100,"first":5,"mute":false,"interrupt":false},)"
              R"("deadline":50,"gap":false}})");
  const auto quoted = [](const fs::path& p) { return json::to_compact(json::Value(p.string())); };
  ask("save_plan", R"({"index":0,"path":)" + quoted(kDir / "plan.json") + "}");
  ask("report", R"({"index":0,"path":)" + quoted(kDir / "motor.json") + "}");
  ask("save_suite", R"({"kind":"motor","indices":[0],"path":)" + quoted(kDir / "suite.json") + "}");
  return {json::to_compact(*json::parse(read_text(kDir / "motor.json"))),
          read_text(kDir / "plan.json"), read_text(kDir / "suite.json")};
}

struct Shape {
  const char* name;
  const char* action;
  std::string (*make)(const Saved&);
};

const Shape kShapes[] = {
    {"report-top-steps", "open_report",
     [](const Saved& s) {
       return inserted(s.motor, "{", R"("steps":)" + zeros(kShapeBytes) + ",");
     }},
    {"report-result-steps", "open_report",
     [](const Saved& s) { return inserted(s.motor, R"("steps":[)", zero_run(kShapeBytes) + ","); }},
    {"report-result-array", "open_report",
     [](const Saved& s) {
       return inserted(s.motor, R"("case":)", "[" + zeros(kShapeBytes) + R"(],"x":)");
     }},
    {"suite-case-steps", "open_suite",
     [](const Saved& s) { return inserted(s.suite, R"("steps":[)", zero_run(kShapeBytes) + ","); }},
    {"suite-array", "open_suite", [](const Saved&) { return zeros(kShapeBytes); }},
    {"suite-planned-array", "open_suite",
     [](const Saved& s) {
       return inserted(s.suite, R"("planned":)", zeros(kShapeBytes) + R"(,"x":)");
     }},
    {"plan-steps", "open_plan",
     [](const Saved& s) {
       return inserted(s.plan, R"("steps":[)",
                       repeated(R"({"kind":"delay","ms":1},)", kShapeBytes));
     }},
    {"plan-step-member", "open_plan",
     [](const Saved& s) {
       return inserted(s.plan, R"("steps":[{)", R"("pad":)" + zeros(kShapeBytes) + ",");
     }},
    {"plan-matches", "open_plan",
     [](const Saved& s) {
       return inserted(s.plan, R"("matches":[)", zero_run(kShapeBytes));  // an empty list
     }},
    {"plan-events", "open_plan",
     [](const Saved& s) {
       return inserted(s.plan, R"("events":[)",
                       repeated(R"({"us":0,"end":-1,"name":""},)", kShapeBytes));
     }},
};

// The child: one request in this fresh process.
int measure(std::string_view action, const std::string& path) {
  auto app = app::new_app(app::StartFlags{});
  json::Value arg = json::Value::object();
  arg["path"] = json::Value(path);
  auto r = app::answer_request(*app, action, arg);
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::string outcome = r ? "accepted" : "refused: " + r.error();
  std::printf("%ld %s\n", u.ru_maxrss, outcome.c_str());
  return 0;
}

void run(const char* self, const Shape& s, const Saved& saved) {
  const fs::path path = kDir / (std::string(s.name) + ".json");
  write_text(path, s.make(saved));
  const double mb = static_cast<double>(fs::file_size(path)) / 1e6;
  const std::string out = bench_support::run_case(self, s.action, path.string());
  fs::remove(path);
  long peak_kb = 0;
  int at = 0;
  if (std::sscanf(out.c_str(), "%ld %n", &peak_kb, &at) != 1) {
    std::printf("%-20s %-12s failed: %s\n", s.name, s.action, out.c_str());
    return;
  }
  std::string outcome = out.substr(static_cast<size_t>(at));
  while (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
  const double peak_mb = static_cast<double>(peak_kb) * 1024 / 1e6;
  const double goal_mb = 4 * mb + 200;
  std::printf("%-20s %-12s %6.1f MB  peak %7.1f MB  goal < %6.1f MB %s  %s\n", s.name, s.action, mb,
              peak_mb, goal_mb, peak_mb < goal_mb ? "met   " : "MISSED", outcome.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--case") return measure(argv[2], argv[3]);
  fs::create_directories(kDir);
  std::printf(
      "reports: peak resident memory of opening one file in a fresh process "
      "(goal: 4 x its size + 200 MB)\n");
  const Saved saved = save_bases();
  for (const Shape& s : kShapes) {
    bool wanted = argc == 1;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::string_view(s.name) == argv[i];
    if (wanted) run(argv[0], s, saved);
  }
  fs::remove_all(kDir);
  return 0;
}
