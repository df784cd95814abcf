// The hardware bench under load, on the million-frame ASC file of the workspace benchmark (the
// demo's two channels, 18.01 s a round). Goals on the 15-core development machine:
// - a replay plan built from the file (imported as the replay action does): under 1.0 s and under
//   300 MB of peak memory growth;
// - full speed on a manual clock, two loopback channels: 1,000,000 frames/s or more sent, read
//   back and captured through tick_bench, no heap allocation per classic frame;
// - recorded timing on the real clock, through the bench thread: the file at speed 100 and its
//   first 100,000 frames at speed 10; p95 spacing error under 50 µs (x100) and 30 µs (x10), mean
//   under 10 µs, end within 1 % of the plan; an idle connected bench under 2 % of a core;
// - event scripts: 1,000,000 simple handler calls/s through run_script_event, a run of all 20,000
//   operations under 2 ms, 64 KiB compiled under 5 ms.
// Prints one line of figures per part; `kv_bench_bench <part>` runs one of them.
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "../engine/alloc_count.h"
#include "bench/bench.h"
#include "bench/loopback.h"
#include "bench/replay.h"
#include "bench/scripting.h"
#include "core/guarded.h"
#include "formats/formats.h"
#include "smoke_data.h"
#include "workspace/demo.h"

namespace {

using namespace kv;
namespace fs = std::filesystem;
using std::chrono::duration;
using std::chrono::steady_clock;

constexpr size_t kFrames = smoke_data::kMillionFrames;
constexpr uint64_t kRoundUs = smoke_data::kRoundUs;

// The workspace benchmark's file, written by the smoke-data generator when it is missing.
std::string million_path() {
  fs::create_directories(KV_BENCH_DATA);
  const std::string p = std::string(KV_BENCH_DATA) + "/" + smoke_data::kMillionName;
  if (fs::exists(p)) return p;
  const formats::Log demo = workspace::load_demo().value().log;
  if (auto r = smoke_data::write_log(smoke_data::repeated_log(demo, kFrames, kRoundUs), p); !r) {
    std::fprintf(stderr, "%s\n", r.error().joined().c_str());
    std::abort();
  }
  return p;
}

double seconds_since(steady_clock::time_point t0) {
  return duration<double>(steady_clock::now() - t0).count();
}

long peak_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double thread_cpu_s(pthread_t t) {
  clockid_t id;
  if (pthread_getcpuclockid(t, &id) != 0) return -1;
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

replay::Config config_of(double speed, std::optional<uint64_t> interval, uint64_t tolerance) {
  replay::Config c;
  replay::Item item;
  item.path = "million.asc";
  item.repeats = 1;
  c.items.push_back(item);
  c.cycles = 1;
  c.speed = speed;
  c.interval_us = interval;
  c.gap_us = 100;
  c.tolerance_us = tolerance;
  return c;
}

// As the replay action loads a file.
Result<replay::ReplayPlan> build_from(const std::string& path, const replay::Config& c,
                                      size_t keep = kFrames) {
  return replay::build_plan(c, [&](size_t, const replay::Item&) -> Result<std::vector<Frame>> {
    formats::Log log = KV_TRY(formats::import_file(path));
    if (log.frames.size() > keep) log.frames.resize(keep);
    return std::move(log.frames);
  });
}

void add_loopbacks(bench::BenchState& b) {
  for (uint16_t n : {uint16_t{1}, uint16_t{2}}) {
    bench::BenchChannel ch;
    ch.config.driver = "loopback";
    ch.config.endpoint = "loop-" + std::to_string(n);
    ch.config.channel = n;
    ch.config.fd = true;
    ch.config.rate = 500;
    ch.config.data_rate = 2000;
    ch.device = std::make_unique<devices::LoopbackDevice>();
    b.channels.emplace(n, std::move(ch));
    b.order.push_back(n);
  }
}

void replay_build(const std::string& path) {
  const long before = peak_kb();
  const auto t0 = steady_clock::now();
  auto plan = build_from(path, config_of(1, std::nullopt, 0));
  const double s = seconds_since(t0);
  if (!plan) {
    std::printf("replay build: %s\n", plan.error().joined().c_str());
    return;
  }
  std::printf(
      "replay build: %zu frames in %.3f s, peak memory growth %.1f MB (goals < 1.0 s, < 300 MB)\n",
      plan->entries[0].frames.size(), s, static_cast<double>(peak_kb() - before) / 1024.0);
}

void full_speed(const std::string& path) {
  auto clock = std::make_shared<engine::ManualClock>();
  bench::BenchState b = bench::new_bench(clock);
  add_loopbacks(b);
  auto plan = build_from(path, config_of(1, 100, 60'000'000));
  if (!plan || !bench::start_replay(b, std::move(*plan), b.generation)) {
    std::printf("full speed: no plan\n");
    return;
  }
  // Warm-up: the loopback rings and the first capture chunks.
  for (int i = 0; i < 2000; ++i) {
    clock->advance(std::chrono::microseconds(3200));
    (void)bench::tick_bench(b);
  }
  const uint64_t sent0 = b.replay->sent;
  const uint64_t alloc0 = benchmarks::allocations();
  const auto t0 = steady_clock::now();
  {
    benchmarks::CountedScope counting;
    while (b.replay->active) {
      clock->advance(std::chrono::microseconds(3200));
      if (!bench::tick_bench(b)) break;
    }
  }
  const double s = seconds_since(t0);
  const uint64_t frames = b.replay->sent - sent0;
  const uint64_t allocs = benchmarks::allocations() - alloc0;
  uint64_t received = 0;
  for (const auto& [n, ch] : b.channels) received += ch.received;
  std::printf(
      "full speed: %llu frames sent, read back and captured in %.3f s = %.0f frames/s "
      "(goal >= 1,000,000); %llu received; %.4f allocations a frame (the capture's chunks)\n",
      static_cast<unsigned long long>(frames), s, static_cast<double>(frames) / s,
      static_cast<unsigned long long>(received),
      static_cast<double>(allocs) / static_cast<double>(frames));
}

void recorded(const std::string& path, double speed, size_t keep, uint64_t p95_goal) {
  auto worker = bench::start_bench(bench::new_bench());
  if (!worker) return;
  double plan_s = 0;
  {
    auto b = worker->shared->lock();
    add_loopbacks(*b);
  }
  auto plan = build_from(path, config_of(speed, std::nullopt, 0), keep);
  if (!plan) {
    std::printf("recorded: %s\n", plan.error().joined().c_str());
    return;
  }
  plan_s = static_cast<double>(plan->duration_us - plan->config.gap_us) / 1e6;
  const pthread_t thread = worker->thread.native_handle();
  const double cpu0 = thread_cpu_s(thread);
  const auto t0 = steady_clock::now();
  std::shared_ptr<bench::Parker> parker;
  {
    auto b = worker->shared->lock();
    if (!bench::start_replay(*b, std::move(*plan), b->generation)) return;
    parker = b->parker;
  }
  parker->unpark();
  replay::Stats stats;
  uint64_t p95 = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto b = worker->shared->lock();
    if (b->replay->active) continue;
    stats = replay::cycle_stats(*b->replay);
    p95 = bench::percentile_95(b->replay->error_samples.ordered());
    break;
  }
  const double s = seconds_since(t0);
  const double cpu = thread_cpu_s(thread) - cpu0;
  std::printf(
      "recorded x%g, %zu frames: %.3f s for a plan of %.3f s (%+.2f %%), late_us %llu, spacing error "
      "mean %.2f / p95 %llu / max %llu µs (goals p95 < %llu, mean < 10), resyncs %llu, "
      "shifted_us %llu, bench thread CPU %.1f %%\n",
      speed, keep, s, plan_s, (s - plan_s) / plan_s * 100,
      static_cast<unsigned long long>(stats.late_us), stats.mean_error_us,
      static_cast<unsigned long long>(p95), static_cast<unsigned long long>(stats.max_error_us),
      static_cast<unsigned long long>(p95_goal), static_cast<unsigned long long>(stats.resyncs),
      static_cast<unsigned long long>(stats.shifted_us), cpu / s * 100);
}

void idle_connected() {
  auto worker = bench::start_bench(bench::new_bench());
  if (!worker) return;
  {
    auto b = worker->shared->lock();
    add_loopbacks(*b);
  }
  const pthread_t thread = worker->thread.native_handle();
  const double cpu0 = thread_cpu_s(thread);
  const auto t0 = steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double cpu = thread_cpu_s(thread) - cpu0;
  std::printf("idle connected bench: %.2f %% of a core (goal < 2 %%)\n",
              cpu / seconds_since(t0) * 100);
}

void scripts() {
  auto clock = std::make_shared<engine::ManualClock>();
  bench::BenchState b = bench::new_bench(clock);
  add_loopbacks(b);
  const char* handler =
      R"(if event.kind == "frame" { state.n += 1; state.id = event.frame.key.id; state.sum += event.frame.data[0]; } else if event.kind == "start" { state.n = 0; state.sum = 0; })";
  if (auto r = bench::start_bench_script(b, handler, 1000, b.generation); !r) {
    std::printf("scripts: %s\n", r.error().joined().c_str());
    return;
  }
  Frame f;
  f.key = Key{1, 0x181, false};
  f.data = Payload{1, 2, 3, 4, 5, 6, 7, 8};
  f.source = SharedText("回环");
  constexpr int kCalls = 1'000'000;
  auto t0 = steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    f.us = static_cast<uint64_t>(i);
    if (!bench::run_script_event(b, "frame", f.us, &f)) return;
  }
  const double calls_s = seconds_since(t0);
  t0 = steady_clock::now();
  bench::EventShape shape;
  for (int i = 0; i < kCalls; ++i) {
    if (!bench::script_event(shape, "frame", f.us, &f)) return;
  }
  const double events_s = seconds_since(t0);
  // A run that uses nearly all of its 20,000 operations: the longest loop that still ends.
  auto loop_of = [](int n) {
    return bench::load_script("let i = 0; while i < " + std::to_string(n) + " { i += 1; }");
  };
  int lo = 1, hi = 20'000;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    auto s = loop_of(mid);
    if (s && bench::call_script(*s, "tick", 0, nullptr)) lo = mid;
    else hi = mid - 1;
  }
  double busy_ms = -1;
  if (auto busy = loop_of(lo)) {
    t0 = steady_clock::now();
    auto r = bench::call_script(*busy, "tick", 0, nullptr);
    busy_ms = seconds_since(t0) * 1e3;
    if (!r) std::printf("scripts: the busy run failed: %s\n", r.error().joined().c_str());
  }
  std::string big;
  while (big.size() + 64 < bench::kMaxScriptBytes)
    big += "if event.kind == \"tick\" { state.a = state.a + 1 * 2 - 3; }\n";
  t0 = steady_clock::now();
  auto compiled = bench::load_script(big);
  const double compile_ms = seconds_since(t0) * 1e3;
  std::printf(
      "scripts: %.0f handler calls/s (goal >= 1,000,000; the event maps alone %.0f/s); a loop of %d "
      "passes (the most within 20,000 operations) %.3f ms (goal < 2); %zu bytes compiled in %.3f ms (goal < 5)%s\n",
      kCalls / calls_s, kCalls / events_s, lo, busy_ms, big.size(), compile_ms,
      compiled ? "" : " (failed)");
}

}  // namespace

// With an argument, only that part: build, speed, scripts, idle, recorded.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  auto part = [&](const char* name) { return only.empty() || only == name; };
  const std::string path = million_path();
  if (part("build")) replay_build(path);
  if (part("speed")) full_speed(path);
  if (part("scripts")) scripts();
  if (part("idle")) idle_connected();
  if (part("recorded")) {
    recorded(path, 100, kFrames, 50);
    recorded(path, 10, 100'000, 30);
  }
  return 0;
}
