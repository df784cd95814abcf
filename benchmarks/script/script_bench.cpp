// The event-script interpreter under the bench's load.
//
// Goals: >= 1,000,000 runs/s of a handler counting `event.frame.key.id` and `data[0]` in `state`
// (one compiled program, a frame-shaped event map built once, `state` handed from run to run);
// a run that uses all 20,000 operations in < 2 ms; compiling 64 KiB of script in < 5 ms.
//
// Counters: runs/s (items_per_second), ms per run or per compile (real time), and for the
// handler the same with the caller keeping its copy of `state` (as a host that must keep the old
// state when a run fails), which makes each run copy the state map once.
//
// Run: kv_bench_script.
#include <benchmark/benchmark.h>

#include <string>

#include "json/value.h"
#include "script/script.h"

namespace kv::script {
namespace {

constexpr const char* kHandler =
    "if event.kind == \"frame\" {\n"
    "  state.count += 1;\n"
    "  state.ids += event.frame.key.id;\n"
    "  state.bytes += event.frame.data[0];\n"
    "}\n";

Value frame_event() {
  json::Object key{
      {"channel", json::Value(1)}, {"id", json::Value(0x123)}, {"extended", json::Value(false)}};
  json::Array data;
  for (int i = 0; i < 8; ++i) data.push_back(json::Value(i + 1));
  json::Object frame{{"key", json::Value(key)},          {"us", json::Value(123456)},
                     {"original", json::Value(123456)},  {"dir", json::Value("Rx")},
                     {"fd", json::Value(false)},         {"brs", json::Value(false)},
                     {"error", json::Value(false)},      {"data", json::Value(std::move(data))},
                     {"source", json::Value("loopback")}};
  json::Object event{{"kind", json::Value("frame")},
                     {"ms", json::Value(123)},
                     {"frame", json::Value(std::move(frame))}};
  return *from_json(json::Value(std::move(event)));
}

Value counters() {
  return Value::map(
      {{"count", Value(int64_t{0})}, {"ids", Value(int64_t{0})}, {"bytes", Value(int64_t{0})}});
}

std::shared_ptr<const Program> must_compile(const std::string& source) {
  auto p = compile(source, {});
  if (!p) {
    fprintf(stderr, "compile: %s\n", p.error().joined().c_str());
    std::abort();
  }
  return *p;
}

void BM_FrameHandler(benchmark::State& st) {
  auto p = must_compile(kHandler);
  const Value event = frame_event();
  Value state = counters();
  for (auto _ : st) {
    auto r = run(*p, std::move(state), event);
    if (!r) {
      st.SkipWithError(r.error().joined().c_str());
      return;
    }
    state = std::move(*r);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_FrameHandler);

void BM_FrameHandlerKeepingState(benchmark::State& st) {
  auto p = must_compile(kHandler);
  const Value event = frame_event();
  Value state = counters();
  for (auto _ : st) {
    auto r = run(*p, state, event);
    if (!r) {
      st.SkipWithError(r.error().joined().c_str());
      return;
    }
    state = std::move(*r);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_FrameHandlerKeepingState);

// A loop of arithmetic, property updates and array work until the operation limit stops it.
void BM_AllOperations(benchmark::State& st) {
  auto p = must_compile(
      "let a = [1, 2, 3]; let i = 0;\n"
      "loop { i += 1; state.sum += i * 2 + a[i % 3]; if i % 50 == 0 { a.push(i); a.pop(); } }");
  const Value event = frame_event();
  for (auto _ : st) {
    auto r = run(*p, Value::map({{"sum", Value(int64_t{0})}}), event);
    if (r) {
      st.SkipWithError("the endless loop ended by itself");
      return;
    }
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_AllOperations)->Unit(benchmark::kMillisecond);

// 64 KiB of handler-like code: functions, branches, maps and loops.
std::string source_64k() {
  std::string s;
  for (int n = 0; s.size() < 65'536 - 400; ++n) {
    std::string k = std::to_string(n);
    s += "fn handle" + k + "(f, s) {\n  let id = f.key.id; // frame " + k +
         "\n"
         "  if id == " +
         k + " && f.data.len() > 0 { s.n" + k +
         " += f.data[0]; }\n"
         "  else if id > 0x700 { s.high = #{id: id, at: " +
         k +
         "}; }\n"
         "  for i in 0..f.data.len() { s.sum += f.data[i] * " +
         k + "; }\n  s\n}\n";
  }
  while (s.size() < 65'536) s += ' ';
  return s;
}

void BM_Compile64KiB(benchmark::State& st) {
  const std::string source = source_64k();
  for (auto _ : st) {
    auto p = compile(source, {});
    if (!p) {
      st.SkipWithError(p.error().joined().c_str());
      return;
    }
    benchmark::DoNotOptimize(p);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_Compile64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv::script

BENCHMARK_MAIN();
