// The main road of offline analysis on a million frames, through the request entry as the
// front-end reaches it: `import` of a 1,000,000-frame ASC log, the filtered page of the query
// "181" (199,289 hits) and 25 pages focused across the log. Goals on the reference machine:
// import under 0.5 s, the filtered page under 50 ms, every focused page under 5 ms, peak memory
// under 250 MB ("peak_rss_mb").
//
// The log is generated on first use under the build tree by the smoke run's generator
// (tools/smoke-data): the motor demo's 8,997 frames in whole copies 18.01 s apart, cut at
// 1,000,000 frames, in the ASC dialect.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/state.h"
#include "json/writer.h"
#include "smoke_data.h"
#include "workspace/demo.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;

constexpr size_t kFrames = smoke_data::kMillionFrames;
constexpr uint64_t kRoundUs = smoke_data::kRoundUs;
constexpr uint64_t kQueryHits = 199'289;
constexpr int kFocusedPages = 25;

const std::string& million_path() {
  static const std::string path = [] {
    fs::create_directories(KV_BENCH_DATA);
    const std::string p = std::string(KV_BENCH_DATA) + "/" + smoke_data::kMillionName;
    if (fs::exists(p)) return p;
    const formats::Log demo = workspace::load_demo().value().log;
    if (auto r = smoke_data::write_log(smoke_data::repeated_log(demo), p); !r) {
      std::fprintf(stderr, "%s\n", r.error().joined().c_str());
      std::abort();
    }
    return p;
  }();
  return path;
}

json::Value arg(std::initializer_list<std::pair<const char*, json::Value>> kv) {
  json::Value v = json::Value::object();
  for (const auto& [k, x] : kv) v[k] = x;
  return v;
}

// One request as the front-end sees it: the reply written as JSON text.
json::Value request(app::App& a, std::string_view action, const json::Value& argument,
                    size_t* bytes = nullptr) {
  auto r = app::answer_request(a, action, argument);
  if (!r) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(action.size()), action.data(),
                 r.error().c_str());
    std::abort();
  }
  const std::string text = json::to_compact(*r);
  if (bytes) *bytes = text.size();
  return std::move(*r);
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// One App that has imported the million-frame log.
app::App& loaded_app() {
  static std::unique_ptr<app::App> a = [] {
    auto p = app::new_app(app::StartFlags{});
    request(*p, "import", arg({{"path", json::Value(million_path())}}));
    return p;
  }();
  return *a;
}

json::Value query_filter(const char* query) { return arg({{"query", json::Value(query)}}); }

void BM_ImportMillion(benchmark::State& state) {
  const std::string& path = million_path();
  for (auto _ : state) {
    state.PauseTiming();
    auto a = app::new_app(app::StartFlags{});
    state.ResumeTiming();
    const json::Value ws = request(*a, "import", arg({{"path", json::Value(path)}}));
    state.PauseTiming();
    if (ws.find("meta")->find("count")->as_uint() != kFrames) state.SkipWithError("frame count");
    a.reset();
    state.ResumeTiming();
  }
  state.counters["frames"] = static_cast<double>(kFrames);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ImportMillion)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The query "181" over the whole log: the view is rebuilt and the first page answered.
void BM_FilteredPage(benchmark::State& state) {
  app::App& a = loaded_app();
  uint64_t hits = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    request(a, "page", arg({{"size", json::Value(160u)}, {"filter", json::Value::object()}}));
    state.ResumeTiming();
    const json::Value p = request(a, "page",
                                  arg({{"start", json::Value(0u)},
                                       {"size", json::Value(160u)},
                                       {"filter", query_filter("181")}}),
                                  &bytes);
    hits = p.find("hits")->as_uint();
  }
  if (hits != kQueryHits) state.SkipWithError("the query 181 must give 199,289 hits");
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_FilteredPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// 25 pages of the whole table focused across the log, alternately on a frame and on a time;
// the slowest of them is "max_page_ms". The table is built before the pages (the filtered page
// above measures a rebuild).
void BM_FocusedPages(benchmark::State& state) {
  app::App& a = loaded_app();
  const uint64_t end_us = (kFrames / 8997) * kRoundUs + 18'008'000;
  request(a, "page", arg({{"size", json::Value(160u)}, {"filter", json::Value::object()}}));
  double worst = 0;
  for (auto _ : state) {
    for (int k = 0; k < kFocusedPages; ++k) {
      const uint64_t step = static_cast<uint64_t>(k);
      json::Value argument = arg({{"size", json::Value(160u)}, {"filter", json::Value::object()}});
      if (k % 2 == 0) argument["focus"] = json::Value(step * (kFrames - 1) / (kFocusedPages - 1));
      else argument["time"] = json::Value(step * (end_us / (kFocusedPages - 1)));
      const auto t0 = std::chrono::steady_clock::now();
      const json::Value p = request(a, "page", argument);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      worst = std::max(worst, ms);
      if (p.find("pos")->is_null()) state.SkipWithError("a focused page found no row");
    }
  }
  state.counters["max_page_ms"] = worst;
  state.counters["pages"] =
      benchmark::Counter(kFocusedPages, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_FocusedPages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
