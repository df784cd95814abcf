// Import speed of the log readers on 1,000,000-frame files (ASC dialect, BLF, candump text),
// beside python3-can's readers and can-utils' asc2log on the very same files, in one run.
// Goal: the ASC import under 0.5 s, at least 20 times faster than python3-can, with no heap
// allocation per classic frame (the "allocs_per_frame" counter).
//
// The files are generated on first use under the build tree from the demo log's pattern: its
// 8,997 frames repeated end to end, 18.01 s per round, cut at 1,000,000 frames.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "core/atomic_file.h"
#include "formats/asc.h"
#include "formats/blf.h"
#include "formats/demo_log.h"
#include "formats/formats.h"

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

constexpr size_t kFrames = 1'000'000;

std::string data_path(const char* name) { return std::string(KV_BENCH_DATA) + "/" + name; }

// The demo pattern repeated to one million frames, named like the ASC file so no notes are due.
Log million_log() {
  Log demo = *load_log();
  Log log;
  log.name = data_path("million.asc");
  SharedText source(log.name);
  log.frames.reserve(kFrames);
  uint64_t round = demo.latest_us + 2000;
  for (uint64_t r = 0; log.frames.size() < kFrames; ++r) {
    for (const Frame& f : demo.frames) {
      if (log.frames.size() == kFrames) break;
      Frame g = f;
      g.us = f.us + r * round;
      g.original = g.us;
      g.source = source;
      push_frame(log, std::move(g));
    }
  }
  return log;
}

void write_candump(const Log& log, ByteSink& sink) {
  std::string line;
  for (const Frame& f : log.frames) {
    char head[64];
    int n = std::snprintf(head, sizeof head, "(%llu.%06llu) can%u %03X#",
                          static_cast<unsigned long long>(1'700'000'000 + f.us / 1'000'000),
                          static_cast<unsigned long long>(f.us % 1'000'000),
                          static_cast<unsigned>(f.key.channel - 1), f.key.id);
    line.assign(head, static_cast<size_t>(n));
    for (uint8_t b : f.data) {
      line.push_back("0123456789ABCDEF"[b >> 4]);
      line.push_back("0123456789ABCDEF"[b & 15]);
    }
    line.push_back('\n');
    sink.write(line);
  }
}

void ensure_files() {
  static bool done = false;
  if (done) return;
  done = true;
  fs::create_directories(KV_BENCH_DATA);
  if (fs::exists(data_path("million.asc")) && fs::exists(data_path("million.blf")) &&
      fs::exists(data_path("million.log")))
    return;
  std::fprintf(stderr, "generating the million-frame logs under %s\n", KV_BENCH_DATA);
  Log log = million_log();
  auto asc = write_atomic(data_path("million.asc"),
                          [&](ByteSink& s) { return write_frames(log, s, 0, UINT64_MAX); });
  auto blf = write_atomic(data_path("million.blf"),
                          [&](ByteSink& s) { return write_blf(log.frames, s, 0, UINT64_MAX); });
  auto dump = write_atomic(data_path("million.log"), [&](ByteSink& s) {
    write_candump(log, s);
    return s.status();
  });
  if (!asc || !blf || !dump) {
    std::fprintf(stderr, "cannot write the benchmark logs\n");
    std::exit(1);
  }
}

void import_bench(benchmark::State& state, const char* name) {
  ensure_files();
  std::string path = data_path(name);
  size_t frames = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    uint64_t before = g_allocations.load();
    auto log = import_file(path);
    allocs = g_allocations.load() - before;
    if (!log) {
      state.SkipWithError(log.error().joined().c_str());
      return;
    }
    frames = log->frames.size();
    benchmark::DoNotOptimize(log->frames.data());
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(frames);
  state.counters["MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
  state.SetItemsProcessed(static_cast<int64_t>(frames) * state.iterations());
}

// Runs a command and returns its standard output.
bool run(const std::string& cmd, std::string& out) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  return ::pclose(p) == 0;
}

bool have_python_can() { return std::system("/usr/bin/python3 -c 'import can' >/dev/null 2>&1") == 0; }

// python3-can's reader on the same file; the script times its own read.
void python_can_bench(benchmark::State& state, const char* kind, const char* name) {
  ensure_files();
  if (!have_python_can()) {
    state.SkipWithError("python3-can is not installed (scripts/install-deps)");
    return;
  }
  std::string cmd = std::string("/usr/bin/python3 ") + KV_BENCH_SCRIPTS + "/python_can_read.py " +
                    kind + " " + data_path(name);
  double frames = 0;
  for (auto _ : state) {
    std::string out;
    if (!run(cmd, out)) {
      state.SkipWithError("python3-can failed to read the file");
      return;
    }
    double seconds = 0;
    std::sscanf(out.c_str(), "%lf %lf", &frames, &seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["frames"] = frames;
  state.SetItemsProcessed(static_cast<int64_t>(frames) * state.iterations());
}

// can-utils' asc2log converting the same ASC file (to /dev/null).
void asc2log_bench(benchmark::State& state) {
  ensure_files();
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
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(static_cast<int64_t>(kFrames) * state.iterations());
}

BENCHMARK_CAPTURE(import_bench, asc, "million.asc")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(import_bench, blf, "million.blf")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(import_bench, candump, "million.log")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(asc2log_bench)->Name("asc2log/asc")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(python_can_bench, asc, "asc", "million.asc")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(python_can_bench, blf, "blf", "million.blf")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(python_can_bench, candump, "log", "million.log")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
