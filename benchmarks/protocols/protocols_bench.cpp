// The bus protocols on large inputs. Goals on the reference machine:
// - bench_decode and bench_j1939_decode on a 1,000,000-frame log answer in under 0.5 s with their
//   reply written as JSON text, their pass over the frames under 100 ms, and the peak memory
//   above the loaded log ("peak_above_log_mb") under 200 MB;
// - read_ldf of a 1 MiB description, and of a 1 MiB block comment before a small one, under 50 ms;
// - bench_lin_schedule of 100,000 rows with its reply under 0.3 s.
// The data come from generators.h and are made in memory on first use.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/state.h"
#include "generators.h"
#include "json/writer.h"
#include "protocols/diagnostics/log_analysis.h"
#include "protocols/j1939/log_analysis.h"
#include "protocols/lin/ldf_reader.h"
#include "records/frame_forms.h"

namespace {

using namespace kv;

// ---- memory: the resident set now and its peak since the last reset (Linux /proc) ----

double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
  }
  return 0;
}

// The peak above the resident set at the start of one measured call.
class PeakAbove {
 public:
  PeakAbove() {
    malloc_trim(0);  // memory freed earlier must not hide this call's growth
    start_ = status_mb("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
  }
  double mb() const { return status_mb("VmHWM:") - start_; }

 private:
  double start_ = 0;
};

// ---- the App with the generated log as its current log ----

struct Loaded {
  std::unique_ptr<app::App> app;
  size_t diagnostic_rows = 0;
};

Loaded& loaded() {
  static Loaded l = [] {
    Loaded out;
    out.app = app::new_app(app::StartFlags{});
    benchmarks::TrafficLog t = benchmarks::traffic_log();
    out.diagnostic_rows = t.diagnostic_rows;
    out.app->state.lock()->slate.workspace.log = std::move(t.log);
    return out;
  }();
  return l;
}

const formats::Log& current_log() { return loaded().app->state.lock()->slate.workspace.log; }

// One request as the front-end sees it, answered once its reply is written as JSON text; the
// reply tree is freed afterwards, outside the timing, and that time is added to `freed_ms`.
struct Answer {
  size_t bytes = 0;
  size_t rows = 0;
  double text_ms = 0;  // writing the reply tree as text
};
Answer answer(benchmark::State& state, app::App& a, std::string_view action,
              const json::Value& argument, double& freed_ms) {
  auto r = app::answer_request(a, action, argument);
  if (!r) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(action.size()), action.data(),
                 r.error().c_str());
    std::abort();
  }
  Answer out;
  const auto t_text = std::chrono::steady_clock::now();
  out.bytes = json::to_compact(*r).size();
  out.text_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_text).count();
  state.PauseTiming();
  out.rows = r->is_array() ? r->as_array().size() : r->find("frames")->as_array().size();
  const auto t0 = std::chrono::steady_clock::now();
  r = json::Value();
  freed_ms +=
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  state.ResumeTiming();
  return out;
}

void report(benchmark::State& state, const Answer& a, double peak, double freed_ms) {
  state.counters["rows"] = static_cast<double>(a.rows);
  state.counters["reply_mb"] = static_cast<double>(a.bytes) / 1048576.0;
  state.counters["peak_above_log_mb"] = peak;
  state.counters["free_ms"] = freed_ms / static_cast<double>(state.iterations());
  state.counters["text_ms"] = a.text_ms;
}

json::Value decode_arg() {
  json::Value arg = json::Value::object();
  arg["tx"] = write_key_json(benchmarks::kTester);
  arg["rx"] = write_key_json(benchmarks::kEcu);
  return arg;
}

void BM_DiagnosticRequest(benchmark::State& state) {
  Loaded& l = loaded();
  const json::Value arg = decode_arg();
  Answer a;
  double peak = 0, freed_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PeakAbove p;
    state.ResumeTiming();
    a = answer(state, *l.app, "bench_decode", arg, freed_ms);
    peak = std::max(peak, p.mb());
  }
  if (a.rows != l.diagnostic_rows) state.SkipWithError("unexpected row count");
  report(state, a, peak, freed_ms);
}
BENCHMARK(BM_DiagnosticRequest)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The pass over the frames alone: reassembly, decoding and pairing into plain rows.
void BM_DiagnosticPass(benchmark::State& state) {
  const formats::Log& log = current_log();
  size_t rows = 0;
  for (auto _ : state)
    rows = diagnostics::diagnostic_rows(log, benchmarks::kTester, benchmarks::kEcu)->size();
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_DiagnosticPass)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_J1939Request(benchmark::State& state) {
  Loaded& l = loaded();
  Answer a;
  double peak = 0, freed_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PeakAbove p;
    state.ResumeTiming();
    a = answer(state, *l.app, "bench_j1939_decode", json::Value::object(), freed_ms);
    peak = std::max(peak, p.mb());
  }
  if (a.rows < benchmarks::kJ1939Frames) state.SkipWithError("a J1939 frame without its row");
  report(state, a, peak, freed_ms);
}
BENCHMARK(BM_J1939Request)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_J1939Pass(benchmark::State& state) {
  const formats::Log& log = current_log();
  size_t rows = 0;
  for (auto _ : state) rows = j1939::j1939_rows(log)->size();
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_J1939Pass)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void read_ldf_bench(benchmark::State& state, const std::string& text, const char* master) {
  if (text.size() != lin::kMaxLdfBytes) state.SkipWithError("the text must be exactly 1 MiB");
  for (auto _ : state) {
    auto ldf = lin::read_ldf(text);
    if (!ldf) {
      state.SkipWithError(ldf.error().joined().c_str());
      break;
    }
    if (ldf->master != master) state.SkipWithError("wrong master");
    state.counters["signals"] = static_cast<double>(ldf->signals.size());
    state.counters["slots"] =
        static_cast<double>(ldf->schedules.empty() ? 0 : ldf->schedules.begin()->second.size());
  }
}

void BM_ReadLargeLdf(benchmark::State& state) {
  static const std::string text = benchmarks::large_ldf();
  read_ldf_bench(state, text, "Body");
}
BENCHMARK(BM_ReadLargeLdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadCommentedLdf(benchmark::State& state) {
  static const std::string text = benchmarks::commented_ldf();
  read_ldf_bench(state, text, "Body");
}
BENCHMARK(BM_ReadCommentedLdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinSchedule100k(benchmark::State& state) {
  Loaded& l = loaded();
  json::Value arg = json::Value::object();
  arg["source"] = json::Value(benchmarks::ten_slot_ldf());
  arg["cycles"] = json::Value(10'000u);
  Answer a;
  double peak = 0, freed_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PeakAbove p;
    state.ResumeTiming();
    a = answer(state, *l.app, "bench_lin_schedule", arg, freed_ms);
    peak = std::max(peak, p.mb());
  }
  if (a.rows != 100'000) state.SkipWithError("100,000 rows expected");
  report(state, a, peak, freed_ms);
}
BENCHMARK(BM_LinSchedule100k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
