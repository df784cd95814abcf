// Import speed and peak memory of the log readers, beside python3-can's readers (and can-utils'
// asc2log) on the very same files, in one run:
//   - 1,000,000 frames of five identifiers with 8-byte payloads, written by python3-can's own
//     writers: ASC (about 63 MB), candump log (48 MB), BLF with zlib containers (7 MB) and
//     TRC 2.1 (73 MB);
//   - 1,000,000 CAN FD frames with 64-byte payloads as ASC (about 340 MB), for the memory of
//     long payloads;
//   - 10,000,000 frames of ASC (about 640 MB): python3-can's million-frame file ten times over,
//     each round's times shifted past the one before, for how the cost grows.
// Each import runs in a process of its own (this program started again with --import), so the
// peak resident memory ("peak_MB", the whole process) is that import's; the time is the import
// alone, measured inside that process, at one thread and at one per core.
//
// Goals on the 15-core development machine: each million-frame ASC, candump and BLF import in 0.1 s
// or less with every core (40 times python3-can for ASC and candump, 20 times for BLF; TRC is
// measured beside them, without a goal of its own); the ten-million-frame ASC in
// 1 s or less under 1 GB; the million-frame ASC under 100 MB and the CAN FD one under 180 MB;
// no heap allocation per frame ("allocs_per_frame"); every core at least 8 times as fast as one
// thread; at most 48 bytes held a frame with its index. Once both imports of a file have run, a
// line gives the speed-up and the bytes held, each with its goal and the load average, and how
// long the frames' memory takes to fault in on one thread and on every core.
//
// Beside these in-process figures, the whole process: the request driver started, importing one
// million-frame file (ASC, candump, BLF, TRC and a SocketCAN PCAP) and ended, start to exit, paired
// with a python3-can process reading the same file into a list, five pairs a file, medians; and
// how long the driver takes from the import's reply to its exit. Goals with a quiet machine: ASC,
// candump and BLF in 0.05 s or less (80, 50 and 30 times python3-can), TRC and PCAP in 0.1 s; the
// reply to exit in 10 ms at any log size. The same for ten million frames of ASC (0.6 s, 550 MB
// peak) and of PCAP (1 s, 600 MB), without python3-can. Each is printed with its goal, the
// process's peak memory and the load average.
//
// The files are generated on first use under the build tree (python3-can writes five of them in
// parallel; the ten-million-frame ASC is made from the million-frame one, the PCAPs here).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "formats/formats.h"

extern char** environ;

// Heap allocations made by this process, for the per-frame allocation counter.
static std::atomic<uint64_t> g_allocations{0};
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
using namespace kv;
using namespace kv::formats;

std::string data_path(const char* name) { return std::string(KV_BENCH_DATA) + "/" + name; }
const std::string kPython = "/usr/bin/python3";
std::string script(const char* name) { return std::string(KV_BENCH_SCRIPTS) + "/" + name; }

bool have_python_can() {
  return std::system("/usr/bin/python3 -c 'import can' >/dev/null 2>&1") == 0;
}

// Runs a command and returns its standard output.
bool run(const std::string& cmd, std::string& out) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  return ::pclose(p) == 0;
}

// Ten rounds of the million-frame ASC file's frame lines, each round's times shifted by the
// whole span of the file and a little more.
bool write_ten_million(const std::string& from, const std::string& to) {
  std::ifstream in(from);
  std::string line, head, frames;
  double last = 0;
  std::vector<std::string> body;
  while (std::getline(in, line)) {
    double t;
    if (std::sscanf(line.c_str(), " %lf %*s %*s %*s d", &t) == 1 && line.find(" d ") != line.npos) {
      body.push_back(line);
      last = t;
    } else if (body.empty()) {
      head += line + "\n";
    }
  }
  if (body.size() != 1'000'000) return false;
  std::ofstream out(to + ".part");
  out << head;
  char stamp[32];
  for (int round = 0; round < 10; ++round) {
    const double shift = round * (last + 1.0);
    for (const std::string& l : body) {
      size_t at = l.find_first_not_of(' ');
      size_t end = l.find(' ', at);
      double t = std::strtod(l.c_str() + at, nullptr) + shift;
      int n = std::snprintf(stamp, sizeof stamp, "%.6f", t);
      out << std::string(at, ' ');
      out.write(stamp, n);
      out << std::string_view(l).substr(end) << '\n';
    }
  }
  out.close();
  if (!out) return false;
  fs::rename(to + ".part", to);
  return true;
}

// `frames` frames as a classic little-endian PCAP of SocketCAN frames (python3-can writes none):
// the frames of python_can_write.py, five identifiers in turn, one every 100 µs.
bool write_pcap(const std::string& to, uint32_t frames) {
  std::ofstream out(to + ".part", std::ios::binary);
  auto le32 = [&](uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
  };
  le32(0xA1B2C3D4);
  le32(0x00040002);  // version 2.4
  le32(0);
  le32(0);
  le32(65535);
  le32(227);  // LINKTYPE_CAN_SOCKETCAN
  const uint32_t ids[] = {0x100, 0x181, 0x201, 0x2A0, 0x310};
  for (uint32_t i = 0; i < frames; ++i) {
    const uint64_t us = 1'700'000'000'000'000ull + uint64_t{i} * 100;
    le32(static_cast<uint32_t>(us / 1'000'000));
    le32(static_cast<uint32_t>(us % 1'000'000));
    le32(16);
    le32(16);
    const uint32_t id = ids[i % 5];
    char frame[16] = {char(id >> 24), char(id >> 16), char(id >> 8), char(id), 8};
    for (int k = 0; k < 8; ++k) frame[8 + k] = static_cast<char>((i + k) & 0xFF);
    out.write(frame, sizeof frame);
  }
  out.close();
  if (!out) return false;
  fs::rename(to + ".part", to);
  return true;
}

// python3-can writes the files it reads; run once per build tree.
const char* ensure_files() {
  static const char* failure = [&]() -> const char* {
    if (!have_python_can()) return "python3-can is not installed (scripts/install-deps)";
    fs::create_directories(KV_BENCH_DATA);
    struct File {
      const char* name;
      const char* kind;
      const char* args;
    };
    const File files[] = {{"million.asc", "asc", "1000000"},
                          {"million.log", "log", "1000000"},
                          {"million.blf", "blf", "1000000"},
                          {"million.trc", "trc", "1000000"},
                          {"million_fd.asc", "asc", "1000000 fd"}};
    std::string cmd;
    for (const File& f : files) {
      if (fs::exists(data_path(f.name))) continue;
      // Written beside the target, then renamed: an interrupted run leaves no half file.
      cmd += kPython + " " + script("python_can_write.py") + " " + f.kind + " " +
             data_path(f.name) + ".part." + f.kind + " " + f.args + " && mv " + data_path(f.name) +
             ".part." + f.kind + " " + data_path(f.name) + " & ";
    }
    if (!cmd.empty()) {
      std::fprintf(stderr, "writing the benchmark logs with python3-can under %s\n", KV_BENCH_DATA);
      if (std::system((cmd + "wait").c_str()) != 0) return "python3-can could not write the logs";
      for (const File& f : files)
        if (!fs::exists(data_path(f.name))) return "python3-can could not write the logs";
    }
    if (!fs::exists(data_path("ten_million.asc")) &&
        !write_ten_million(data_path("million.asc"), data_path("ten_million.asc")))
      return "cannot write the ten-million-frame log";
    if (!fs::exists(data_path("million.pcap")) && !write_pcap(data_path("million.pcap"), 1'000'000))
      return "cannot write the PCAP log";
    if (!fs::exists(data_path("ten_million.pcap")) &&
        !write_pcap(data_path("ten_million.pcap"), 10'000'000))
      return "cannot write the ten-million-frame PCAP log";
    return nullptr;
  }();
  return failure;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// One import in this process, for the parent's measurement: prints seconds, peak KiB, frames,
// heap allocations, and the bytes the log holds and reserves for its frames and their index.
int import_once(const char* path, size_t threads) {
  ReadOptions options;
  options.threads = threads;
  const uint64_t before = g_allocations.load();
  const auto t0 = std::chrono::steady_clock::now();
  auto log = import_file(path, {}, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const uint64_t allocs = g_allocations.load() - before;
  if (!log) {
    std::fprintf(stderr, "%s\n", log.error().joined().c_str());
    return 1;
  }
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  // Held: the frames and their index entries. Room: what the lists reserved, most of it never
  // touched (pages not written take no memory), as the peak shows.
  size_t held = log->frames.size() * sizeof(Frame), room = log->frames.capacity() * sizeof(Frame);
  for (const auto& [key, list] : log->index) {
    held += list.size() * sizeof(list[0]);
    room += list.capacity() * sizeof(list[0]);
  }
  std::printf("%.6f %ld %zu %llu %zu %zu\n", seconds, ru.ru_maxrss, log->frames.size(),
              static_cast<unsigned long long>(allocs), held, room);
  std::fflush(stdout);
  std::_Exit(0);  // the log is not torn down: that is not part of the import
}

// Fresh memory of `bytes` written for the first time on `threads` threads, 2 MiB at a time, in a
// process of its own: what a log's frames cost before a single one is parsed. Prints seconds.
int fault_in_once(size_t bytes, size_t threads) {
  constexpr size_t kChunk = size_t{2} << 20, kPage = 4096;
  void* m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return 1;
  char* p = static_cast<char*>(m);
  const auto t0 = std::chrono::steady_clock::now();
  run_each((bytes + kChunk - 1) / kChunk,
           [&](size_t c) {
             for (size_t at = c * kChunk; at < std::min(bytes, (c + 1) * kChunk); at += kPage)
               p[at] = 1;
           },
           threads);
  std::printf("%.6f\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  std::fflush(stdout);
  std::_Exit(0);
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// Median seconds of fault_in_once, five fresh processes.
double fault_in_seconds(size_t bytes, size_t threads) {
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) {
    std::string out;
    if (!run(self_path() + " --fault-in " + std::to_string(bytes) + " " + std::to_string(threads),
             out))
      return 0;
    t.push_back(std::strtod(out.c_str(), nullptr));
  }
  return median(t);
}

constexpr int kImportRuns = 5;
constexpr double kHeldGoal = 48;    // bytes a frame, with its index
constexpr double kScalingGoal = 8;  // every core against one thread

// Each file's import times so far, at one thread and at every core.
struct ImportRuns {
  std::vector<double> one, every;
  double load_before = -1;
};

// Once both figures of a file are in: the speed-up with its goal, and the bytes held a frame.
// Beside them, how long the frames' memory alone takes to fault in, on one thread and on every
// core: a share of either import that no parsing speed takes away.
void print_import_summary(const char* name, const ImportRuns& r, double frames,
                          double held_per_frame, double room_per_frame) {
  const double one = median(r.one) * 1000, every = median(r.every) * 1000;
  const size_t frame_bytes = static_cast<size_t>(frames) * sizeof(Frame);
  const unsigned cores = std::thread::hardware_concurrency();
  const double fault_one = fault_in_seconds(frame_bytes, 1) * 1000;
  const double fault_every = fault_in_seconds(frame_bytes, cores) * 1000;
  const double load = (r.load_before + load_average()) / 2;
  std::printf(
      "in-process, %s: one thread %.1f ms · every core (%u) %.1f ms · %.1fx (goal >= %.0fx) · "
      "held %.1f bytes a frame (goal <= %.0f; room reserved %.1f) · the frames' %.0f MB fault in "
      "in %.1f ms on one thread, %.1f ms on every core · load %.2f\n",
      name, one, cores, every, one / every, kScalingGoal, held_per_frame, kHeldGoal, room_per_frame,
      static_cast<double>(frame_bytes) / 1e6, fault_one, fault_every, load);
  std::fflush(stdout);
}

// threads: 1, or 0 for one per core.
void import_bench(benchmark::State& state, const char* name, size_t threads) {
  static std::map<std::string, ImportRuns> runs;
  if (const char* why = ensure_files()) {
    state.SkipWithError(why);
    return;
  }
  const std::string cmd =
      self_path() + " --import " + data_path(name) + " " + std::to_string(threads);
  double peak_kb = 0, frames = 0, allocs = 0, held = 0, room = 0;
  ImportRuns& mine = runs[name];
  if (mine.load_before < 0) mine.load_before = load_average();
  for (auto _ : state) {
    std::string out;
    if (!run(cmd, out)) {
      state.SkipWithError("the import failed");
      return;
    }
    double seconds = 0;
    std::sscanf(out.c_str(), "%lf %lf %lf %lf %lf %lf", &seconds, &peak_kb, &frames, &allocs, &held,
                &room);
    state.SetIterationTime(seconds);
    (threads == 1 ? mine.one : mine.every).push_back(seconds);
  }
  state.counters["held_B_per_frame"] = held / frames;
  state.counters["room_B_per_frame"] = room / frames;
  if (threads != 1 && mine.every.size() == kImportRuns && !mine.one.empty())
    print_import_summary(name, mine, frames, held / frames, room / frames);
  state.counters["frames"] = frames;
  state.counters["peak_MB"] = peak_kb / 1024;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(data_path(name))) / 1e6;
  state.counters["allocs_per_frame"] = allocs / frames;
  state.counters["threads"] =
      threads ? static_cast<double>(threads) : std::thread::hardware_concurrency();
  state.SetItemsProcessed(static_cast<int64_t>(frames) * state.iterations());
}

// python3-can's reader on the same file; the script times its own read.
void python_can_bench(benchmark::State& state, const char* kind, const char* name) {
  if (const char* why = ensure_files()) {
    state.SkipWithError(why);
    return;
  }
  const std::string cmd =
      kPython + " " + script("python_can_read.py") + " " + kind + " " + data_path(name);
  double frames = 0, peak_kb = 0;
  for (auto _ : state) {
    std::string out;
    if (!run(cmd, out)) {
      state.SkipWithError("python3-can failed to read the file");
      return;
    }
    double seconds = 0;
    std::sscanf(out.c_str(), "%lf %lf %lf", &frames, &seconds, &peak_kb);
    state.SetIterationTime(seconds);
  }
  state.counters["frames"] = frames;
  state.counters["peak_MB"] = peak_kb / 1024;
  state.SetItemsProcessed(static_cast<int64_t>(frames) * state.iterations());
}

// can-utils' asc2log converting the same ASC file (to /dev/null).
void asc2log_bench(benchmark::State& state) {
  if (const char* why = ensure_files()) {
    state.SkipWithError(why);
    return;
  }
  if (::access("/usr/bin/asc2log", X_OK) != 0) {
    state.SkipWithError("can-utils is not installed (scripts/install-deps)");
    return;
  }
  std::string cmd = "/usr/bin/asc2log -I " + data_path("million.asc") + " -O /dev/null 2>/dev/null";
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("asc2log failed");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(1'000'000 * state.iterations());
}

// Ours at one thread and at every core, five runs each (the median is the figure to quote: the
// machine is shared); the others once.
#define KV_IMPORT(label, file)                                 \
  BENCHMARK_CAPTURE(import_bench, label##_one_thread, file, 1) \
      ->Unit(benchmark::kMillisecond)                          \
      ->UseManualTime()                                        \
      ->Iterations(1)                                          \
      ->Repetitions(kImportRuns)                               \
      ->ReportAggregatesOnly(true);                            \
  BENCHMARK_CAPTURE(import_bench, label##_every_core, file, 0) \
      ->Unit(benchmark::kMillisecond)                          \
      ->UseManualTime()                                        \
      ->Iterations(1)                                          \
      ->Repetitions(kImportRuns)                               \
      ->ReportAggregatesOnly(true)
#define KV_PYTHON(label, kind, file)                     \
  BENCHMARK_CAPTURE(python_can_bench, label, kind, file) \
      ->Unit(benchmark::kMillisecond)                    \
      ->UseManualTime()                                  \
      ->Iterations(1)

KV_IMPORT(asc, "million.asc");
KV_PYTHON(asc, "asc", "million.asc");
BENCHMARK(asc2log_bench)
    ->Name("asc2log/asc")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
KV_IMPORT(candump, "million.log");
KV_PYTHON(candump, "log", "million.log");
KV_IMPORT(blf, "million.blf");
KV_PYTHON(blf, "blf", "million.blf");
KV_IMPORT(trc, "million.trc");
KV_PYTHON(trc, "trc", "million.trc");
KV_IMPORT(asc_fd64, "million_fd.asc");
KV_IMPORT(asc_ten_million, "ten_million.asc");

// ---- the whole process ----

struct Run {
  bool ok = false;
  double whole_s = 0;    // start to exit
  double to_exit_s = 0;  // from the reply line to the exit (the driver only)
  double peak_mb = 0;    // the process's peak resident memory
  std::string out;
};

// Starts `argv` with `input` on its standard input (then closed) and waits for its exit; the time
// of the first reply line ({"ok": ...} or {"error": ...}) is noted as its output arrives.
Run run_process(const std::vector<std::string>& argv, const std::string& input) {
  Run r;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return r;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return r;
  }
  bool written = ::write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  ::close(in[1]);
  std::optional<std::chrono::steady_clock::time_point> replied;
  size_t scanned = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto now = std::chrono::steady_clock::now();
    r.out.append(buf, static_cast<size_t>(n));
    for (size_t nl; !replied && (nl = r.out.find('\n', scanned)) != std::string::npos;
         scanned = nl + 1) {
      const std::string_view line(r.out.data() + scanned, nl - scanned);
      if (line.starts_with("{\"ok\"") || line.starts_with("{\"error\"")) replied = now;
    }
  }
  ::close(out[0]);
  int status = 0;
  rusage ru{};
  while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  r.peak_mb = static_cast<double>(ru.ru_maxrss) * 1024 / 1e6;
  const auto end = std::chrono::steady_clock::now();
  r.ok = written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.whole_s = std::chrono::duration<double>(end - t0).count();
  if (replied) r.to_exit_s = std::chrono::duration<double>(end - *replied).count();
  return r;
}

struct WholeGoal {
  double seconds;  // the whole process, 0 for none
  double ratio;    // times python3-can, 0 for none
  double peak_mb;  // the process's peak memory, 0 for none
};

constexpr int kPairs = 5;
constexpr double kExitGoalMs = 10;

// The request driver importing `name` (or, without a name, answering a new workspace), paired with
// python3-can reading the same file to a list when `python` is set.
void whole_process_bench(benchmark::State& state, const char* name, WholeGoal goal, bool python) {
#ifndef KV_REQUEST
  state.SkipWithError("the request driver is not built");
  return;
#else
  if (const char* why = ensure_files()) {
    state.SkipWithError(why);
    return;
  }
  std::string request = "{\"action\":\"new\"}\n";
  if (name) request = "{\"action\":\"import\",\"arg\":{\"path\":\"" + data_path(name) + "\"}}\n";
  const std::vector<std::string> ours = {KV_REQUEST};
  const std::vector<std::string> theirs = {kPython, script("python_can_list.py"),
                                           name ? data_path(name) : ""};
  std::vector<double> whole, to_exit, peak, py;
  const double load_before = load_average();
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      Run r = run_process(ours, request);
      if (!r.ok || r.to_exit_s == 0 || r.out.find("{\"ok\"") == std::string::npos) {
        state.SkipWithError(("the request driver failed: " + r.out.substr(0, 300)).c_str());
        return;
      }
      whole.push_back(r.whole_s);
      to_exit.push_back(r.to_exit_s);
      peak.push_back(r.peak_mb);
      if (!python) continue;
      Run p = run_process(theirs, "");
      if (!p.ok || p.out != "1000000\n") {
        state.SkipWithError("python3-can failed to read the file");
        return;
      }
      py.push_back(p.whole_s);
    }
    state.SetIterationTime(median(whole));
  }
  const double load = (load_before + load_average()) / 2;
  const double w = median(whole), e = median(to_exit) * 1000, m = median(peak), p = median(py);
  std::string line = std::string("whole process, ") + (name ? name : "new workspace") + ": ";
  char part[160];
  std::snprintf(part, sizeof part, "%.3f s", w);
  line += part;
  if (goal.seconds > 0) {
    std::snprintf(part, sizeof part, " (goal <= %.2f s)", goal.seconds);
    line += part;
  }
  if (python) {
    std::snprintf(part, sizeof part, " · python-can %.2f s · %.0fx", p, p / w);
    line += part;
    if (goal.ratio > 0) {
      std::snprintf(part, sizeof part, " (goal >= %.0fx)", goal.ratio);
      line += part;
    }
  }
  std::snprintf(part, sizeof part, " · peak %.0f MB", m);
  line += part;
  if (goal.peak_mb > 0) {
    std::snprintf(part, sizeof part, " (goal <= %.0f MB)", goal.peak_mb);
    line += part;
  }
  std::snprintf(part, sizeof part, " · reply to exit %.1f ms (goal <= %.0f ms) · load %.2f", e,
                kExitGoalMs, load);
  line += part;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  state.counters["whole_s"] = w;
  state.counters["exit_ms"] = e;
  state.counters["peak_MB"] = m;
  state.counters["load"] = load;
  if (python) {
    state.counters["python_s"] = p;
    state.counters["ratio"] = p / w;
  }
#endif
}

#define KV_WHOLE(label, file, seconds, ratio, peak_mb, python)                                    \
  BENCHMARK_CAPTURE(whole_process_bench, label, file, WholeGoal{seconds, ratio, peak_mb}, python) \
      ->Unit(benchmark::kMillisecond)                                                             \
      ->UseManualTime()                                                                           \
      ->Iterations(1)

KV_WHOLE(new, nullptr, 0, 0, 0, false);
KV_WHOLE(asc, "million.asc", 0.05, 80, 0, true);
KV_WHOLE(candump, "million.log", 0.05, 50, 0, true);
KV_WHOLE(blf, "million.blf", 0.05, 30, 0, true);
KV_WHOLE(trc, "million.trc", 0.1, 0, 0, true);
KV_WHOLE(pcap, "million.pcap", 0.1, 0, 0, false);
KV_WHOLE(asc_ten_million, "ten_million.asc", 0.6, 0, 550, false);
KV_WHOLE(pcap_ten_million, "ten_million.pcap", 1.0, 0, 600, false);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--import") == 0)
    return import_once(argv[2], static_cast<size_t>(std::strtoul(argv[3], nullptr, 10)));
  if (argc == 4 && std::strcmp(argv[1], "--fault-in") == 0)
    return fault_in_once(static_cast<size_t>(std::strtoull(argv[2], nullptr, 10)),
                         static_cast<size_t>(std::strtoul(argv[3], nullptr, 10)));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
