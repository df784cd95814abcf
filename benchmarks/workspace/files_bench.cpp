// Peak memory of taking in large files, through the request entry as the front-end reaches it:
// `open` of 80 MB project files of four shapes, and `dbc` of a 19 MB database (40,000 messages)
// followed by `new`, after which the memory of the database should be back with the system.
//
// Peak memory is per process, so every case runs in a fresh process of this program
// (`kv_bench_files --case <name> <file>`), which prints one line: the peak resident set of the
// whole run (getrusage), the resident set right after the application started, the resident set
// once the last reply is dropped (for `open`, what the process keeps with the project open; for
// `dbc`, what is left once `new` has replaced the database), the time of the requests and their
// outcome. Requests run on one worker thread that outlives them, as on the shell's pool. The parent
// generates the files on first use under the build tree and prints a table; `kv_bench_files
// <case>...` runs only those cases.
//
//   case            the file
//   project-ui      a version-2 project whose "ui" holds 40 million one-digit numbers
//   project-ui-2m   the same with 1,999,000 numbers, within the bound on values kept as trees
//   project-events  a project whose "events" hold 4 million marks in array form
//   project-bundle  a bundle whose current log is embedded: 1.6 million frames of ASC text
//   project-db      a project holding the 40,000-message database in its "db"
//   dbc             the 19 MB DBC, bound to channel 1, then `new`
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "formats/asc.h"
#include "formats/log.h"
#include "json/writer.h"
#include "records/db_forms.h"
#include "records/frame_forms.h"
#include "records/workspace_forms.h"
#include "support/fresh_process.h"
#include "workspace/demo.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;

constexpr size_t kProjectBytes = 80'000'000;
constexpr size_t kDbcMessages = 40'000;

std::string data_path(std::string_view name) {
  fs::create_directories(KV_BENCH_DATA);
  return std::string(KV_BENCH_DATA) + "/" + std::string(name);
}

// Writes the file once; later runs reuse it.
template <class Make> std::string generated(std::string_view name, Make make) {
  const std::string p = data_path(name);
  if (fs::exists(p)) return p;
  const std::string text = make();
  const std::string tmp = p + ".part";
  std::ofstream(tmp, std::ios::binary) << text;
  fs::rename(tmp, p);
  return p;
}

std::string dbc_text() {
  std::string out = "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU1 ECU2\n\n";
  auto to = std::back_inserter(out);
  for (size_t m = 0; m < kDbcMessages; ++m) {
    // Standard identifiers first, then extended ones (bit 31 marks them in a DBC).
    const unsigned long id = m < 2048 ? m : (0x80000000ul | m);
    fmt::format_to(to, "BO_ {} M{}: 8 ECU1\n", id, m);
    for (int s = 0; s < 8; ++s)
      fmt::format_to(to, " SG_ Sig{}_{} : {}|8@1+ (0.5,0) [0|127.5] \"km/h\" ECU2\n", m, s, s * 8);
    out += '\n';
  }
  return out;
}

const std::string& dbc_path() {
  static const std::string p = generated("files_40000_messages.dbc", dbc_text);
  return p;
}

// The compact text of an empty database, for the project files that need a "db".
std::string empty_db() { return json::to_compact(write_db_json(Db{})); }

std::string project_numbers(size_t count) {
  std::string out = "{\"asc\":\"\",\"db\":" + empty_db() + ",\"ui\":{\"numbers\":[";
  out.reserve(count * 2 + 64);
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += static_cast<char>('0' + i % 10);
  }
  out += "]},\"version\":2}";
  return out;
}
std::string project_ui() { return project_numbers(kProjectBytes / 2); }
std::string project_ui_2m() { return project_numbers(1'999'000); }

std::string project_events() {
  std::string out = "{\"asc\":\"\",\"db\":" + empty_db() + ",\"events\":[";
  out.reserve(kProjectBytes + 64);
  auto to = std::back_inserter(out);
  for (size_t i = 0; out.size() < kProjectBytes; ++i)
    fmt::format_to(to, "{}[{},-1,null,null,\"m\"]", i ? "," : "", i % 1000);
  out += "],\"version\":2}";
  return out;
}

// The motor demo's frames repeated until the embedded ASC text is about 80 MB.
std::string project_bundle() {
  const formats::Log demo = workspace::load_demo().value().log;
  formats::Log big;
  const uint64_t round_us = 18'010'000;
  for (uint64_t round = 0; big.frames.size() < 1'600'000; ++round)
    for (Frame f : demo.frames) {
      f.us += round * round_us;
      f.set_original(f.us);
      formats::push_frame(big, std::move(f));
    }
  const std::string asc = formats::log_to_text(big).value();
  Assets assets;
  assets.label = "bundle";
  json::Value root = json::Value::object();
  root["version"] = json::Value(2u);
  root["assets"] = write_assets_json(assets);
  root["db"] = write_db_json(Db{});
  root["ui"] = json::Value::object();
  root["events"] = json::Value::array();
  root["asc"] = json::Value(asc);
  root["log"] = json::Value("");
  return json::to_compact(root);
}

std::string project_db() {
  auto app = app::new_app(app::StartFlags{});
  auto r = app::answer_request(*app, "new", json::Value::object());
  json::Value arg = json::Value::object();
  arg["path"] = json::Value(dbc_path());
  arg["channel"] = json::Value(1u);
  r = app::answer_request(*app, "dbc", arg);
  if (!r) return {};
  std::string out = "{\"asc\":\"\",\"db\":" + json::to_compact(*r->find("db")) + ",\"version\":2}";
  return out;
}

struct FileCase {
  std::string_view name;
  std::string (*make)();
  std::string_view file;
};

const FileCase kCases[] = {
    {"project-ui", project_ui, "files_ui.kvp"},
    {"project-ui-2m", project_ui_2m, "files_ui_2m.kvp"},
    {"project-events", project_events, "files_events.kvp"},
    {"project-bundle", project_bundle, "files_bundle.kvp"},
    {"project-db", project_db, "files_db.kvp"},
    {"dbc", dbc_text, "files_40000_messages.dbc"},
};

long rss_kb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The child: one case in this fresh process.
int measure(std::string_view name, const std::string& path) {
  auto app = app::new_app(app::StartFlags{});
  const long start_kb = rss_kb();
  json::Value arg = json::Value::object();
  arg["path"] = json::Value(path);
  arg["channel"] = json::Value(1u);
  std::expected<json::Value, std::string> r;
  double seconds = 0;
  long after_kb = 0;
  // As the program answers the front-end: on a worker thread that outlives the request (the
  // shell's pool keeps its threads), each reply written as JSON text.
  std::thread worker([&] {
    const auto t0 = std::chrono::steady_clock::now();
    auto answer = [&](std::string_view action, const json::Value& a) {
      r = json::Value();  // the previous reply is gone before the next request, as in the shell
      r = app::answer_request(*app, action, a);
      if (r) std::string text = json::to_compact(*r);
      return r.has_value();
    };
    if (name == "dbc") {
      // Into an empty workspace (the demo's messages would clash), then replaced by `new`.
      if (answer("new", json::Value::object()) && answer("dbc", arg))
        answer("new", json::Value::object());
    } else {
      answer("open", arg);
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r) r = json::Value();  // the reply is gone once written, as in the shell
    after_kb = rss_kb();
  });
  worker.join();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("%ld %ld %ld %.2f %s\n", u.ru_maxrss, start_kb, after_kb, seconds,
              r ? "ok" : ("refused: " + r.error()).c_str());
  return 0;
}

// Runs one case in a fresh process and prints its row.
void run(const char* self, const FileCase& c) {
  const std::string path = generated(c.file, c.make);
  const double mb = static_cast<double>(fs::file_size(path)) / 1e6;
  const std::string out = bench_support::run_case(self, std::string(c.name), path);
  const char* buf = out.c_str();
  long peak = 0, start = 0, after = 0;
  double seconds = 0;
  int outcome_at = 0;
  if (std::sscanf(buf, "%ld %ld %ld %lf %n", &peak, &start, &after, &seconds, &outcome_at) != 4) {
    std::printf("%-15s %8.1f MB  failed: %s\n", std::string(c.name).c_str(), mb, buf);
    return;
  }
  std::string outcome(buf + outcome_at);
  while (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
  const double peak_mb = static_cast<double>(peak) / 1024.0;
  const double grown_mb = static_cast<double>(peak - start) / 1024.0;
  std::printf(
      "%-15s %8.1f MB  peak %8.1f MB (%5.1f x the file above the start's %5.1f MB)"
      "  after %7.1f MB  %6.2f s  %s\n",
      std::string(c.name).c_str(), mb, peak_mb, grown_mb / mb, static_cast<double>(start) / 1024.0,
      static_cast<double>(after) / 1024.0, seconds, outcome.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--case") return measure(argv[2], argv[3]);
  std::printf("files: peak resident memory of one request in a fresh process\n");
  for (const FileCase& c : kCases) {
    bool wanted = argc == 1;
    for (int i = 1; i < argc; ++i) wanted = wanted || c.name == argv[i];
    if (wanted) run(argv[0], c);
  }
  return 0;
}
