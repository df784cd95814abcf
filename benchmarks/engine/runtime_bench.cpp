// The virtual bus under a full load: a timing wire at 1000 kbit/s without stuffing, 16 channels
// each saturated by 24 node jobs of DLC-0 standard frames with a 1 ms period (about 21,277 frames/s
// per channel, 340 k/s in all).
//
// Goals: the engine steps 10 virtual seconds (as `step_clock` drives it, a consumer draining) at
// least 10x faster than real time; the capture thread at rate 1 for 10 s while recording, drained
// as `status` does every 90 ms, loses, drops and fails nothing, saves every frame into a file that
// imports back whole, holds the runtime lock per step p99 <= 1 ms and max <= 5 ms, `status` holds
// it <= 1 ms and a poll's drain takes <= 10 ms; the recorder writes >= 1 M frame records/s with no
// heap allocation per classic frame from the engine step to the line; a consumer stopped for 2 s
// blocks nothing and every refused item is counted, one event per run of refusals; the queues stay
// within their bounds and the recorded run's peak RSS <= 150 MB (with at most a second of the
// consumer's copies);
// bit by bit, 16 saturated lanes at 500 kbit/s with 8-byte frames run at least in real time.
//
// Counters: x_real_time, frames/s, lock_p99_us and lock_max_us (wall time of a capture pass under
// the lock; lock_cpu_* its own processor time), status_max_us, drain_max_ms (a poll's drain into
// the log; queue_drain_max_ms the part of it that takes the items off the queue), allocs_per_frame,
// lost, dropped, failed, saved, overflow_events, peak_rss_MB (sampled during the run),
// capture_queue_peak, record_queue_peak, import_s.
//
// Run: kv_bench_engine --benchmark_filter='Engine|Capture|Consumer|Recorder|BitByBit'.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "core/guarded.h"
#include "db/dbc_reader.h"
#include "engine/capture_thread.h"
#include "engine/scene.h"
#include "formats/formats.h"

namespace kv::engine {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::milliseconds;

constexpr uint16_t kChannels = 16;
constexpr uint32_t kNodes = 24;

double seconds_since(Clock::time_point t) { return duration<double>(Clock::now() - t).count(); }

double rss_now_mb() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The saturating scene: 16 channels, 24 DLC-0 node jobs each, period 1 ms.
std::vector<Task> saturating_nodes(std::string data = "") {
  std::vector<Task> out;
  for (uint16_t ch = 1; ch <= kChannels; ++ch) {
    for (uint32_t i = 0; i < kNodes; ++i) {
      Task t;
      t.name = fmt::format("节点 {}-{}", ch, i);
      t.key = Key{ch, 0x100 + i, false};
      t.data = data;
      t.period = 1;
      t.count = 1'000'000;
      t.node = true;
      out.push_back(std::move(t));
    }
  }
  return out;
}

Runtime loaded_runtime(const Timing& timing, std::string data = "", std::string record = {},
                       std::shared_ptr<const engine::Clock> clock = nullptr) {
  RuntimeSetup setup;
  setup.clock = std::move(clock);
  Runtime rt = new_runtime(std::move(setup));
  Port p;
  p.mode = Mode::Virtual;
  p.channel = 1;
  if (auto r = connect(rt, p); !r) std::abort();
  if (!record.empty() && !set_recording(rt, record)) std::abort();
  const std::vector<Task> nodes = saturating_nodes(std::move(data));
  if (auto r = start_simulation(rt.engine, Db{}, std::nullopt, nodes, timing); !r) {
    std::fprintf(stderr, "%s\n", r.error().joined().c_str());
    std::abort();
  }
  return rt;
}

const Timing kTimed{1000, 1000, 0, 0, std::nullopt};

// The p-th quantile of the samples, in their unit.
double quantile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Takes items off the capture queue as a `status` poll does: at most one batch per poll, in
// chunks. With `logging`, into a log as the poll does (frames through push_frame, events beside
// them), started afresh about every second outside the timed drain so that the consumer's copies
// stay apart from the figures of the run; else it only counts.
struct Consumer {
  explicit Consumer(CaptureReceiver q = {}, bool logging = false)
      : queue(std::move(q)), logging(logging) {
    fresh_log();
  }
  CaptureReceiver queue;
  bool logging;
  uint64_t frames = 0;
  uint64_t overflow_events = 0;
  double drain_max_ms = 0;        // a poll's whole drain, into the log
  double queue_drain_max_ms = 0;  // of it, taking the items off the queue
  std::vector<double> drains_ms;
  std::vector<Capture> batch;
  formats::Log log;
  int polls = 0;

  void fresh_log() {
    log = formats::Log{};
    if (logging) log.frames.reserve(400'000);  // a second's worth, as a warm log holds
  }

  void drain(size_t max = size_t{1} << 17) {
    constexpr size_t kChunk = 4096;
    if (logging && ++polls % 11 == 0) fresh_log();
    const auto t0 = Clock::now();
    double queue_s = 0;
    for (size_t moved = 0; moved < max;) {
      batch.clear();
      const auto q0 = Clock::now();
      const size_t n = queue.recv_many(batch, std::min(kChunk, max - moved));
      queue_s += seconds_since(q0);
      for (Capture& c : batch) {
        if (Frame* f = std::get_if<Frame>(&c)) {
          ++frames;
          if (logging) formats::push_frame(log, std::move(*f));
        } else {
          Mark& m = std::get<Mark>(c);
          overflow_events += m.name == "采集队列溢出";
          if (logging) log.events.push_back(std::move(m));
        }
      }
      moved += n;
      if (n < kChunk) break;
    }
    drains_ms.push_back(seconds_since(t0) * 1000);
    drain_max_ms = std::max(drain_max_ms, drains_ms.back());
    queue_drain_max_ms = std::max(queue_drain_max_ms, queue_s * 1000);
  }
};

void BM_EngineSteppedBy100Ticks(benchmark::State& state) {
  uint64_t frames = 0;
  double allocs_per_frame = 0;
  size_t queue_peak = 0;
  for (auto _ : state) {
    Runtime rt = loaded_runtime(kTimed);
    if (!start_clock(rt, true)) std::abort();
    Consumer consumer{rt.capture_rx};
    std::atomic<bool> done{false};
    std::thread drainer([&] {
      while (!done.load()) {
        consumer.drain();
        std::this_thread::sleep_for(milliseconds(1));
      }
      consumer.drain(SIZE_MAX);
    });
    const uint64_t before = benchmarks::allocations();
    uint64_t warm_allocs = 0;
    for (int i = 0; i < 100; ++i) {
      const uint64_t a = benchmarks::allocations();
      {
        benchmarks::CountedScope counted;
        if (auto r = step_clock(rt, 100); !r) state.SkipWithError(r.error().joined().c_str());
      }
      if (i >= 10) warm_allocs += benchmarks::allocations() - a;
      queue_peak = std::max(queue_peak, rt.capture_rx.size());
    }
    (void)before;
    done = true;
    drainer.join();
    frames += consumer.frames;
    uint64_t delivered = 0;
    for (const auto& [ch, lane] : rt.engine.wire->lanes) delivered += lane.figures.delivered;
    if (consumer.frames != delivered || rt.lost) state.SkipWithError("frames lost");
    allocs_per_frame = static_cast<double>(warm_allocs) / static_cast<double>(delivered * 0.9);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(10.0 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] = allocs_per_frame;
  state.counters["queue_peak"] = static_cast<double>(queue_peak);
}

// The capture thread's loop as the App runs it, with the lock hold of every pass measured.
struct TimedCaptureThread {
  explicit TimedCaptureThread(std::shared_ptr<Guarded<Runtime>> rt) : runtime(std::move(rt)) {}
  std::shared_ptr<Guarded<Runtime>> runtime;
  std::atomic<bool> stop{false};
  std::vector<double> holds_us;  // wall time of each pass under the lock
  std::vector<double> cpu_us;    // the thread's own processor time in it
  std::thread thread;

  static double thread_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
  }

  void start() {
    holds_us.reserve(20'000);
    cpu_us.reserve(20'000);
    thread = std::thread([this] {
      while (!stop.load()) {
        Duration rest;
        {
          auto rt = runtime->lock();
          const auto t0 = Clock::now();
          const double c0 = thread_cpu_us();
          rest = capture_pass(*rt);
          cpu_us.push_back(thread_cpu_us() - c0);
          holds_us.push_back(seconds_since(t0) * 1e6);
        }
        std::this_thread::sleep_for(rest);
      }
    });
  }
  void join() {
    stop = true;
    thread.join();
  }
};

struct PollFigures {
  double status_max_us = 0;
  double rss_peak = 0;
  size_t capture_peak = 0;  // items in the capture queue, as the polls found it
  size_t record_peak = 0;   // items in the recorder's queue
};

// Polls as the front-end does every 90 ms: the status under the runtime lock, then the drain.
PollFigures poll_for(Guarded<Runtime>& runtime, Consumer& consumer, double seconds,
                     bool draining = true) {
  PollFigures f;
  const auto end = Clock::now() + duration<double>(seconds);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(90));
    RuntimeStatus state;
    {
      auto rt = runtime.lock();
      const auto t0 = Clock::now();
      state = runtime_snapshot(*rt);
      CaptureReceiver handle = rt->capture_rx;
      f.status_max_us = std::max(f.status_max_us, seconds_since(t0) * 1e6);
      f.capture_peak = std::max(f.capture_peak, handle.size());
      if (rt->recorder.queue) f.record_peak = std::max(f.record_peak, rt->recorder.queue->size());
    }
    benchmark::DoNotOptimize(runtime_status_json(state));
    if (draining) consumer.drain();
    f.rss_peak = std::max(f.rss_peak, rss_now_mb());
  }
  return f;
}

void BM_CaptureThreadRecording10s(benchmark::State& state) {
  for (auto _ : state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / fmt::format("kv-bench-{}.asc", getpid()))
            .string();
    std::filesystem::remove(path);
    auto runtime = std::make_shared<Guarded<Runtime>>(loaded_runtime(kTimed, "", path));
    Consumer consumer({}, true);
    {
      auto rt = runtime->lock();
      if (!start_clock(*rt, false)) std::abort();
      consumer.queue = rt->capture_rx;
    }
    TimedCaptureThread capture{runtime};
    capture.start();
    const PollFigures polls = poll_for(*runtime, consumer, 10.0);
    capture.join();
    uint64_t lost, dropped, failed, saved, pushed;
    {
      auto rt = runtime->lock();
      set_recording(*rt, std::nullopt);
      lost = rt->lost;
      dropped = rt->dropped;
      failed = rt->recorder.status->failed.load();
      saved = rt->recorder.status->saved.load();
      pushed = rt->received + rt->submitted;
    }
    consumer.drain(SIZE_MAX);
    state.counters["lock_p99_us"] = quantile(capture.holds_us, 0.99);
    state.counters["lock_max_us"] = quantile(capture.holds_us, 1.0);
    state.counters["lock_cpu_p99_us"] = quantile(capture.cpu_us, 0.99);
    state.counters["lock_cpu_max_us"] = quantile(capture.cpu_us, 1.0);
    state.counters["status_max_us"] = polls.status_max_us;
    state.counters["drain_max_ms"] = consumer.drain_max_ms;
    state.counters["queue_drain_max_ms"] = consumer.queue_drain_max_ms;
    state.counters["drain_p99_ms"] = quantile(consumer.drains_ms, 0.99);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["saved"] = static_cast<double>(saved);
    state.counters["frames"] = static_cast<double>(consumer.frames);
    state.counters["peak_rss_MB"] = polls.rss_peak;
    state.counters["capture_queue_peak"] = static_cast<double>(polls.capture_peak);
    state.counters["record_queue_peak"] = static_cast<double>(polls.record_peak);
    state.counters["process_peak_rss_MB"] = peak_rss_mb();
    if (saved != pushed || consumer.frames != pushed || lost || dropped || failed)
      state.SkipWithError("frames lost or unsaved");
    const auto t0 = Clock::now();
    auto log = formats::import_file(path);
    state.counters["import_s"] = seconds_since(t0);
    if (!log || log->frames.size() != saved)
      state.SkipWithError("the recording does not read back");
    std::filesystem::remove(path);
  }
}

void BM_ConsumerStoppedFor2s(benchmark::State& state) {
  for (auto _ : state) {
    auto runtime = std::make_shared<Guarded<Runtime>>(loaded_runtime(kTimed));
    Consumer consumer;
    {
      auto rt = runtime->lock();
      if (!start_clock(*rt, false)) std::abort();
      consumer.queue = rt->capture_rx;
    }
    TimedCaptureThread capture{runtime};
    capture.start();
    poll_for(*runtime, consumer, 2.0, false);  // nobody drains
    poll_for(*runtime, consumer, 1.0);
    capture.join();
    uint64_t lost, dropped, pushed;
    size_t peak;
    {
      auto rt = runtime->lock();
      lost = rt->lost;
      dropped = rt->dropped;
      pushed = rt->received + rt->submitted;
      peak = rt->capture_rx.size();
    }
    consumer.drain(SIZE_MAX);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["frames_taken"] = static_cast<double>(consumer.frames);
    state.counters["overflow_events"] = static_cast<double>(consumer.overflow_events);
    state.counters["lock_max_us"] = quantile(capture.holds_us, 1.0);
    state.counters["lock_cpu_max_us"] = quantile(capture.cpu_us, 1.0);
    state.counters["queue_left"] = static_cast<double>(peak);
    if (consumer.frames + dropped != pushed || lost != dropped || consumer.overflow_events != 1)
      state.SkipWithError("refusals not accounted for");
  }
}

void BM_RecorderLoop(benchmark::State& state) {
  const std::string path =
      (std::filesystem::temp_directory_path() / fmt::format("kv-bench-rec-{}.asc", getpid()))
          .string();
  std::filesystem::remove(path);
  auto file = create_record_file(path);
  if (!file) std::abort();
  Frame f;
  f.key = Key{3, 0x123, false};
  f.dir = Dir::Rx;
  f.data = Payload{1, 2, 3, 4, 5, 6, 7, 8};
  f.source = SharedText("节点 3-1");
  uint64_t frames = 0, allocs = 0;
  RecorderStatus status;
  const SteadyClock clock;
  for (auto _ : state) {
    state.PauseTiming();
    auto [tx, rx] = bounded_channel<Capture>(kRecordCapacity);
    for (size_t i = 0; i < kRecordCapacity; ++i) {
      f.us = 1000 * (frames + i);
      f.set_original(f.us);
      tx.try_send(f);
    }
    tx.reset();
    state.ResumeTiming();
    const uint64_t a = benchmarks::allocations();
    {
      benchmarks::CountedScope counted;
      if (!write_records((*file)->sink(), rx, status, clock)) state.SkipWithError("write");
    }
    allocs += benchmarks::allocations() - a;
    frames += kRecordCapacity;
  }
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(frames);
  std::filesystem::remove(path);
}

void BM_BitByBit500k8Bytes(benchmark::State& state) {
  Detail d;
  d.fault = Fault::None;
  d.channel = 1;
  d.count = 1;
  d.retries = 3;
  const Timing bits{500, 500, 0, 0, d};
  uint64_t frames = 0;
  for (auto _ : state) {
    Runtime rt = loaded_runtime(bits, "01 02 03 04 05 06 07 08");
    if (!start_clock(rt, true)) std::abort();
    Consumer consumer{rt.capture_rx};
    for (int i = 0; i < 100; ++i) {
      if (auto r = step_clock(rt, 100); !r) state.SkipWithError(r.error().joined().c_str());
      consumer.drain(SIZE_MAX);
    }
    frames += consumer.frames;
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(10.0 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EngineSteppedBy100Ticks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CaptureThreadRecording10s)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ConsumerStoppedFor2s)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RecorderLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BitByBit500k8Bytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace kv::engine
