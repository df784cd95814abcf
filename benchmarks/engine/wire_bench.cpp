// The wire model under load: 16 lanes at 1000 kbit/s (data 5000 kbit/s), each kept saturated by
// two senders, stepped twice per virtual millisecond (strictly before the senders refill, then
// inclusively, as the engine does) for 10 virtual seconds; plus the idle step, the bit-stream
// probe and formula evaluation.
//
// Goals on one core: timing mode >= 5 M frames/s; bit mode >= 1.7 M payload-free frames/s (about
// 90 M cells/s, 5x real time) and >= 5x real time for 8-byte classic frames and for 64-byte FD
// frames with BRS under fault `bit` (count 1000, retries 3); an idle step of 16 lanes < 1 µs; no
// heap allocation per attempt once warm; memory growth <= 16 MB; 10,000 ACK-retry probes < 0.5 s;
// a 12-operation formula >= 20 M evaluations/s.
//
// Run: kv_bench_engine. Counters: frames/s, cells/s, x_real_time (virtual seconds per real
// second), allocs_per_attempt (inside the wire step, after the first virtual second),
// rss_growth_MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "engine/expression.h"
#include "engine/wire/probe.h"
#include "engine/wire/step.h"

namespace kv::engine {
namespace {

constexpr uint16_t kLanes = 16;
constexpr uint64_t kVirtualMs = 10'000;
// Frames each sender keeps outstanding: more than a lane carries in a millisecond.
constexpr int kBacklog = 12;

double rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

struct Load {
  std::vector<uint8_t> data;
  bool fd = false;
  std::optional<Detail> detail;
};

Transmission make_frame(uint16_t channel, uint32_t id, const std::string& sender,
                        const Load& load) {
  Transmission tx;
  tx.frame.key = {channel, id, false};
  tx.frame.data = Payload(std::span<const uint8_t>(load.data));
  tx.frame.fd = load.fd;
  tx.frame.brs = load.fd;
  tx.frame.dir = Dir::Rx;
  tx.frame.source = SharedText(sender);
  tx.job = JobIdentity{tx.frame.source, SharedText("bench"), true};
  return tx;
}

void saturated(benchmark::State& state, Load load) {
  uint64_t frames = 0, cells = 0, attempts_counted = 0, allocs = 0;
  double growth = 0, lane_load = 0;
  for (auto _ : state) {
    const double rss_before = rss_mb();
    Wire wire = new_wire(Timing{1000, 5000, 0, 0, load.detail}, 0).value();
    std::vector<Transmission> templates;
    for (uint16_t ch = 1; ch <= kLanes; ++ch) {
      templates.push_back(make_frame(ch, 0x100, "sender A", load));
      templates.push_back(make_frame(ch, 0x200, "sender B", load));
    }
    auto refill = [&](size_t sender, uint64_t now) {
      Transmission tx = templates[sender];
      tx.frame.us = now;
      tx.frame.set_original(now);
      tx.ready_us = now;
      wire_enqueue(wire, std::move(tx));
    };
    for (size_t s = 0; s < templates.size(); ++s)
      for (int i = 0; i < kBacklog; ++i) refill(s, 0);
    std::vector<Transmission> delivered;
    delivered.reserve(4096);
    uint64_t warm_allocs = 0;
    for (uint64_t t = 0; t < kVirtualMs; ++t) {
      const uint64_t now = t * 1000;
      delivered.clear();
      const uint64_t before = benchmarks::allocations();
      benchmarks::count_allocations(true);
      auto r = wire_step(wire, now, false, delivered);
      benchmarks::count_allocations(false);
      if (t >= 1000) warm_allocs += benchmarks::allocations() - before;
      if (!r) state.SkipWithError(r.error().joined().c_str());
      for (const Transmission& d : delivered) {
        ++frames;
        // A given-up or delivered frame makes room for the next one of its sender.
        if (d.fault == Fault::None || !d.requeued)
          refill(2 * (d.frame.key.channel - 1) + (d.frame.key.id == 0x200), now);
      }
      delivered.clear();
      const uint64_t before2 = benchmarks::allocations();
      benchmarks::count_allocations(true);
      auto r2 = wire_step(wire, now, true, delivered);
      benchmarks::count_allocations(false);
      if (t >= 1000) warm_allocs += benchmarks::allocations() - before2;
      if (!r2) state.SkipWithError(r2.error().joined().c_str());
    }
    for (const auto& [ch, lane] : wire.lanes) {
      if (wire.timing.bitwise()) {
        // Every frame of a lane has the same cells: its delivered attempts have as many as its
        // last one, its failed attempts as many as its last error attempt.
        cells += lane.figures.bits * lane.figures.delivered;
        if (lane.last_error) cells += lane.last_error->cells.size() * lane.figures.errors;
      }
      attempts_counted += lane.figures.delivered + lane.figures.errors;
    }
    lane_load = wire.lanes.at(kLanes).figures.load;
    allocs += warm_allocs;
    growth = std::max(growth, rss_mb() - rss_before);
    benchmark::DoNotOptimize(wire);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  if (cells)
    state.counters["cells/s"] =
        benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kVirtualMs / 1000.0, benchmark::Counter::kIsRate);
  state.counters["allocs_per_attempt"] =
      attempts_counted ? static_cast<double>(allocs) / static_cast<double>(attempts_counted) : 0;
  state.counters["rss_growth_MB"] = growth;
  state.counters["load_%"] = lane_load;
}

Detail bit_fault(Fault f) {
  Detail d;
  d.fault = f;
  d.channel = 1;
  d.count = 1000;
  d.retries = 3;
  return d;
}

void BM_TimingModePayloadFree(benchmark::State& state) { saturated(state, Load{{}, false, {}}); }
void BM_BitModePayloadFree(benchmark::State& state) {
  saturated(state, Load{{}, false, bit_fault(Fault::None)});
}
void BM_BitModeClassic8BitFault(benchmark::State& state) {
  saturated(state, Load{std::vector<uint8_t>(8, 0x5A), false, bit_fault(Fault::Bit)});
}
void BM_BitModeFd64BrsBitFault(benchmark::State& state) {
  saturated(state, Load{std::vector<uint8_t>(64, 0x5A), true, bit_fault(Fault::Bit)});
}
void BM_BitModeClassic8Ppm(benchmark::State& state) {
  Detail d = bit_fault(Fault::None);
  d.ppm = 2000;
  saturated(state, Load{std::vector<uint8_t>(8, 0x5A), false, d});
}

void BM_IdleStep16Lanes(benchmark::State& state) {
  Detail d = bit_fault(Fault::None);
  Wire wire = new_wire(Timing{1000, 5000, 0, 0, d}, 0).value();
  for (uint16_t ch = 1; ch <= kLanes; ++ch) ensure_controller(wire, ch, "sender A");
  std::vector<Transmission> delivered;
  uint64_t now = 0;
  for (auto _ : state) {
    now += 500;
    delivered.clear();
    benchmark::DoNotOptimize(wire_step(wire, now, true, delivered));
  }
}

void BM_AckRetryProbes(benchmark::State& state) {
  Probe p;
  p.key = {1, 0, false};
  p.attempt = 1;
  p.bit = 42;
  p.pattern = "100000011111111";
  p.errors = 1;
  p.delivered = true;
  Detail d = bit_fault(Fault::Ack);
  d.count = 1;
  p.timing = Timing{500, 2000, 0, 0, d};
  for (auto _ : state) {
    for (int i = 0; i < 10'000; ++i) {
      auto r = run_probe(p, 0);
      if (!r || !r->proof.passed) state.SkipWithError("probe failed");
      benchmark::DoNotOptimize(r);
    }
  }
}

void BM_Formula12Ops(benchmark::State& state) {
  const Formula f{"", 0, "min(255, round((ms + count) * 1.25 + input / 2))", "", 0};
  auto compiled = compile_formula(f, Db{}, Key{1, 0x100, false}, 8, {}, true);
  if (!compiled || compiled->program.size() != 12) {
    state.SkipWithError("formula");
    return;
  }
  const Variables vars;
  std::vector<uint8_t> payload(8, 0);
  uint64_t n = 0;
  for (auto _ : state) {
    auto v =
        evaluate_formula(*compiled, vars, n % 100, n % 50, static_cast<double>(n % 7), payload);
    benchmark::DoNotOptimize(v);
    ++n;
  }
  state.counters["evals/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

// The bits of one attempt of a 64-byte FD frame with BRS: framing, sampling, ending, counting.
void BM_AttemptBitsFd64(benchmark::State& state) {
  const CheckedTiming timing =
      check_timing(Timing{1000, 5000, 0, 0, bit_fault(Fault::None)}).value();
  Frame f = make_frame(1, 0x100, "sender A", Load{std::vector<uint8_t>(64, 0x5A), true, {}}).frame;
  Attempt a;
  const int part = static_cast<int>(state.range(0));
  uint64_t cells = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(frame_cells(f, false, a));
    if (part >= 1) sample_cells(a.cells, timing, a.samples);
    if (part >= 2) finish_attempt(a, Ending{}, timing);
    if (part >= 3) benchmark::DoNotOptimize(attempt_duration(count_cells(a.cells), timing));
    cells += a.cells.size();
  }
  state.counters["ns/cell"] = benchmark::Counter(
      static_cast<double>(cells), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_AttemptBitsFd64)->DenseRange(0, 3);
BENCHMARK(BM_TimingModePayloadFree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BitModePayloadFree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_BitModeClassic8BitFault)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_BitModeFd64BrsBitFault)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_BitModeClassic8Ppm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_IdleStep16Lanes);
BENCHMARK(BM_AckRetryProbes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Formula12Ops);

}  // namespace
}  // namespace kv::engine

BENCHMARK_MAIN();
