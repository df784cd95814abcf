// The comparison of eight million-frame logs, their clock-drift fits and signal discovery, through
// the request entry as the front-end reaches them. Goals on the reference machine (15 cores):
//   - overlay_open of the eight under 700 ms, the comparison under 64 MB ("comparison_mb"), peak
//     resident under 900 MB ("peak_rss_mb"); meanwhile heartbeat answers within 5 ms
//     ("heartbeat_max_ms"), progress never decreases ("progress_monotonic" 1) and cancel_import
//     ends it with "已取消对比" within 100 ms ("cancel_ms");
//   - overlay_read of eight whole-log windows under 10 ms with curves, 3 ms without;
//   - overlay_fit: the seven fits under 250 ms, the pair under 300 ms, each ppm within 0.01 of its
//     drift ("worst_ppm_error");
//   - bench_discover: the 64-byte message (14,848 candidates) under 400 ms and under 64 MB beyond
//     the log ("extra_mb"), the 200,000-sample message under 50 ms.
//
// The logs are generated on first use under the build tree, in the ASC dialect:
//   - eight logs of 1,000,000 frames, one every 100 µs: a reference and seven copies whose clocks
//     run −150, −100, −50, +50, +100, +150, +200 ppm off from other origins; every fifth frame is
//     the traced message 0x181, whose 32-bit value never repeats a transition;
//   - a pair of 1,000,000-frame logs of 0x181 only, the copy 100 ppm slow;
//   - 1,000,000 frames of one 64-byte CAN FD message 0x3C0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/state.h"
#include "formats/asc.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/hex.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;
using Clock = std::chrono::steady_clock;

constexpr size_t kFrames = 1'000'000;
constexpr uint64_t kStepUs = 100;
constexpr uint64_t kFirstUs = 1'000;
constexpr double kDrifts[] = {-150, -100, -50, 50, 100, 150, 200};
constexpr size_t kCopies = std::size(kDrifts);
constexpr uint32_t kTraced = 0x181;
constexpr uint32_t kWide = 0x3C0;

// ---- generators ----

// Distinct 32-bit values (an odd multiplier is a bijection), so no transition ever repeats.
uint32_t traced_value(uint64_t k) { return static_cast<uint32_t>(k * 2654435761u); }

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  return x;
}

void append_line(std::string& out, uint64_t us, uint32_t id, const uint8_t* data, size_t len) {
  char head[64];
  const unsigned long long s = us / 1'000'000, frac = us % 1'000'000;
  const int n =
      len > 8 ? std::snprintf(head, sizeof head, "%llu.%06llu CANFD 1 Rx %X 1 0 F %zu ", s, frac,
                              id, len)
              : std::snprintf(head, sizeof head, "%llu.%06llu 1 %X Rx d %zu ", s, frac, id, len);
  out.append(head, static_cast<size_t>(n));
  append_hex_bytes(out, std::span<const uint8_t>(data, len));
  out += "\n";
}

std::string header() {
  return std::string(formats::kAscHeader1) + "\n" + std::string(formats::kAscHeader2) + "\n";
}

// Writes the file once (under the build tree), through a temporary name.
template <class Fill> std::string generated(const std::string& name, Fill fill) {
  fs::create_directories(KV_BENCH_DATA);
  const std::string p = std::string(KV_BENCH_DATA) + "/" + name;
  if (fs::exists(p)) return p;
  std::string out = header();
  out.reserve(kFrames * 64);
  fill(out);
  const std::string tmp = p + ".tmp";
  std::ofstream(tmp, std::ios::binary) << out;
  fs::rename(tmp, p);
  return p;
}

// The time of reference time `t` on a clock `ppm` off, from `origin`.
uint64_t drifted(uint64_t t, double ppm, uint64_t origin) {
  return origin + static_cast<uint64_t>(std::llround(static_cast<double>(t) * (1 + ppm * 1e-6)));
}

// Log 0 is the reference, logs 1 to 7 the drifting copies.
std::string eight_path(size_t j) {
  return generated("compare-" + std::to_string(j) + ".asc", [j](std::string& out) {
    for (uint64_t k = 0; k < kFrames; ++k) {
      const uint64_t t = kFirstUs + k * kStepUs;
      const uint64_t us = j == 0 ? t : drifted(t, kDrifts[j - 1], 3'000'000 * j);
      uint8_t d[8] = {};
      if (k % 5 == 0) {
        const uint32_t v = traced_value(k / 5);
        for (int b = 0; b < 4; ++b) d[b] = static_cast<uint8_t>(v >> (8 * b));
        append_line(out, us, kTraced, d, 8);
      } else {
        const uint64_t r = mix(k);
        for (int b = 0; b < 8; ++b) d[b] = static_cast<uint8_t>(r >> (8 * b));
        append_line(out, us, 0x100 + static_cast<uint32_t>(k % 5), d, 8);
      }
    }
  });
}

// The traced message alone; the copy's clock runs 100 ppm slow.
std::string pair_path(size_t j) {
  return generated("pair-" + std::to_string(j) + ".asc", [j](std::string& out) {
    for (uint64_t k = 0; k < kFrames; ++k) {
      const uint64_t t = kFirstUs + k * kStepUs;
      const uint64_t us = j == 0 ? t : drifted(t, -100, 2'000'000);
      uint8_t d[8] = {};
      const uint32_t v = traced_value(k);
      for (int b = 0; b < 4; ++b) d[b] = static_cast<uint8_t>(v >> (8 * b));
      append_line(out, us, kTraced, d, 8);
    }
  });
}

// One 64-byte message: a counter, a slow ramp, a constant and 56 bytes that vary.
std::string wide_path() {
  return generated("wide.asc", [](std::string& out) {
    for (uint64_t k = 0; k < kFrames; ++k) {
      uint8_t d[64];
      d[0] = static_cast<uint8_t>(k);
      d[1] = static_cast<uint8_t>(k >> 8);
      d[2] = static_cast<uint8_t>(k / 1000);
      d[3] = 0x5A;
      const uint64_t r[8] = {mix(k),     mix(k + kFrames), mix(k ^ 0xABCDEF), mix(k * 3),
                             mix(k * 5), mix(k * 7),       mix(k * 11),       mix(k * 13)};
      for (int b = 4; b < 64; ++b) d[b] = static_cast<uint8_t>(r[b / 8] >> (8 * (b % 8)));
      append_line(out, kFirstUs + k * kStepUs, kWide, d, 64);
    }
  });
}

// ---- requests ----

json::Value parse(std::string_view text) { return json::parse(text).value(); }

json::Value request(app::App& a, std::string_view action, const json::Value& argument) {
  auto r = app::answer_request(a, action, argument);
  if (!r) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(action.size()), action.data(),
                 r.error().c_str());
    std::abort();
  }
  return std::move(*r);
}

std::string quoted(const std::string& s) { return json::to_compact(json::Value(s)); }

// A made-up 32-bit trace of 0x181, as the front-end sends a raw signal.
constexpr std::string_view kTrace =
    R"({"key":{"channel":1,"id":385},"temporary":true,"field":{"name":"Value32","start":0,)"
    R"("bits":32,"little":true,"signed":false,"float_type":0,"factor":1.0,"offset":0.0,)"
    R"("min":null,"max":null,"unit":"","labels":{},"receiver":"","tentative":false,)"
    R"("selector":false,"mux":null,"props":{"comment":"","values":{}}}})";

json::Value open_arg(size_t logs) {
  std::string sources = R"([{"index":null,"channel":1})";
  for (size_t i = 0; i < logs; ++i)
    sources += R"(,{"index":)" + std::to_string(i) + R"(,"channel":1})";
  return parse(R"({"token":"bench","trace":)" + std::string(kTrace) + R"(,"sources":)" + sources +
               "]}");
}

// An App whose current log is `current` and whose project holds `others`.
std::unique_ptr<app::App> app_with(const std::string& current,
                                   const std::vector<std::string>& others) {
  auto a = app::new_app(app::StartFlags{});
  // From an empty project, so the demo log is not filed among the project logs.
  request(*a, "new", json::Value::object());
  request(*a, "import", parse(R"({"path":)" + quoted(current) + "}"));
  if (!others.empty()) {
    std::string paths = "[";
    for (size_t i = 0; i < others.size(); ++i) paths += (i ? "," : "") + quoted(others[i]);
    request(*a, "logs_add", parse(R"({"paths":)" + paths + "]}"));
  }
  return a;
}

app::App& eight_app() {
  static std::unique_ptr<app::App> a = [] {
    std::vector<std::string> copies;
    for (size_t j = 1; j <= kCopies; ++j) copies.push_back(eight_path(j));
    return app_with(eight_path(0), copies);
  }();
  return *a;
}

// ---- memory ----

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

// Starts a new peak: the resident high-water mark drops to what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double comparison_mb(app::App& a) {
  auto st = a.state.lock();
  const auto& c = st->slate.comparison;
  if (!c) return 0;
  size_t bytes = sizeof(*c);
  for (const auto& s : c->sources)
    bytes +=
        sizeof(s) + s.series.points.capacity() * sizeof(Point) + s.gaps.capacity() * sizeof(Mark);
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// ---- benchmarks ----

void BM_OpenEight(benchmark::State& state) {
  app::App& a = eight_app();
  const json::Value arg = open_arg(kCopies);
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    request(a, "overlay_close", parse(R"({"token":"bench"})"));
    reset_peak();
    state.ResumeTiming();
    const json::Value summary = request(a, "overlay_open", arg);
    state.PauseTiming();
    peak = std::max(peak, status_mb("VmHWM"));
    const bool counted =
        std::all_of(summary.as_array().begin(), summary.as_array().end(),
                    [](const json::Value& s) { return s.find("count")->as_uint() == kFrames / 5; });
    state.ResumeTiming();
    if (!counted) {
      state.SkipWithError("sample count");
      break;
    }
  }
  state.counters["peak_rss_mb"] = peak;
  state.counters["comparison_mb"] = comparison_mb(a);
}
BENCHMARK(BM_OpenEight)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The opening on a worker while the front-end polls heartbeat; then a cancelled opening.
void BM_OpenEightPolled(benchmark::State& state) {
  app::App& a = eight_app();
  const json::Value arg = open_arg(kCopies);
  double worst_ms = 0, cancel_ms = 0;
  bool monotonic = true, cancelled = true;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    a.import_percent.store(0);  // what the previous opening left is no reading of this one
    std::jthread open([&] {
      request(a, "overlay_open", arg);
      done = true;
    });
    uint64_t last = 0;
    while (!done) {
      const auto t0 = Clock::now();
      const json::Value h = request(a, "heartbeat", json::Value::object());
      worst_ms =
          std::max(worst_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      const uint64_t p = h.find("progress")->as_uint();
      if (p < last && !done) monotonic = false;
      last = std::max(last, p);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    open.join();

    std::string error;
    Clock::time_point ended;
    std::jthread cancelled_open([&] {
      auto r = app::answer_request(a, "overlay_open", arg);
      ended = Clock::now();
      error = r ? "" : r.error();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto asked = Clock::now();
    request(a, "cancel_import", json::Value::object());
    cancelled_open.join();
    cancel_ms =
        std::max(cancel_ms, std::chrono::duration<double, std::milli>(ended - asked).count());
    cancelled = cancelled && error == "已取消对比";
  }
  if (!cancelled) state.SkipWithError("the cancelled opening must end with 已取消对比");
  state.counters["heartbeat_max_ms"] = worst_ms;
  state.counters["progress_monotonic"] = monotonic ? 1 : 0;
  state.counters["cancel_ms"] = cancel_ms;
}
BENCHMARK(BM_OpenEightPolled)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Eight whole-log windows, each in its own log's time; with curves (arg 1) or without.
void BM_ReadEight(benchmark::State& state) {
  app::App& a = eight_app();
  const json::Value summary = request(a, "overlay_open", open_arg(kCopies));
  std::string windows = "[";
  for (size_t i = 0; i < summary.as_array().size(); ++i) {
    const json::Value& s = summary.as_array()[i];
    const uint64_t first = s.find("first")->as_uint(), last = s.find("last")->as_uint();
    windows += (i ? "," : "") + std::string(R"({"from":)") + std::to_string(first) + R"(,"to":)" +
               std::to_string(last) + R"(,"cursor":)" + std::to_string((first + last) / 2) +
               R"(,"b":)" + std::to_string(first + (last - first) / 4) + "}";
  }
  const json::Value arg =
      parse(R"({"token":"bench","graph":)" + std::string(state.range(0) ? "true" : "false") +
            R"(,"windows":)" + windows + "]}");
  for (auto _ : state) {
    const json::Value r = request(a, "overlay_read", arg);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadEight)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FitSeven(benchmark::State& state) {
  app::App& a = eight_app();
  request(a, "overlay_open", open_arg(kCopies));
  double worst = 0;
  for (auto _ : state) {
    const json::Value fits = request(a, "overlay_fit", parse(R"({"token":"bench"})"));
    for (size_t j = 1; j <= kCopies; ++j) {
      const json::Value* ppm = fits.as_array()[j].find("ppm");
      worst = std::max(worst, ppm ? std::fabs(ppm->as_number() - kDrifts[j - 1]) : 1e9);
    }
  }
  if (worst > 0.01) state.SkipWithError("a ppm is more than 0.01 off its drift");
  state.counters["worst_ppm_error"] = worst;
}
BENCHMARK(BM_FitSeven)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200,000 samples of the traced message in the reference log.
void BM_DiscoverTraced(benchmark::State& state) {
  app::App& a = eight_app();
  const json::Value arg = parse(R"({"key":{"channel":1,"id":385}})");
  for (auto _ : state) {
    const json::Value r = request(a, "bench_discover", arg);
    if (r.find("count")->as_uint() != kFrames / 5) {
      state.SkipWithError("sample count");
      break;
    }
  }
}
BENCHMARK(BM_DiscoverTraced)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FitPair(benchmark::State& state) {
  auto a = app_with(pair_path(0), {pair_path(1)});
  request(*a, "overlay_open", open_arg(1));
  double error = 0;
  for (auto _ : state) {
    const json::Value fits = request(*a, "overlay_fit", parse(R"({"token":"bench"})"));
    state.PauseTiming();
    const json::Value* ppm = fits.as_array()[1].find("ppm");
    if (!ppm) state.SkipWithError("the fit failed");
    else error = std::max(error, std::fabs(ppm->as_number() + 100));
    state.ResumeTiming();
  }
  if (error > 0.01) state.SkipWithError("the ppm is more than 0.01 off -100");
  state.counters["ppm_error"] = error;
  state.counters["matched"] = static_cast<double>(kFrames - 1);
}
BENCHMARK(BM_FitPair)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DiscoverWide(benchmark::State& state) {
  auto a = app_with(wide_path(), {});
  const json::Value arg = parse(R"({"key":{"channel":1,"id":960}})");
  double extra = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak();
    const double before = status_mb("VmRSS");
    state.ResumeTiming();
    const json::Value r = request(*a, "bench_discover", arg);
    state.PauseTiming();
    extra = std::max(extra, status_mb("VmHWM") - before);
    state.ResumeTiming();
    if (r.find("bits")->as_array().size() != 512) {
      state.SkipWithError("64 bytes expected");
      break;
    }
  }
  state.counters["candidates"] = 512 * 29;
  state.counters["extra_mb"] = extra;
}
BENCHMARK(BM_DiscoverWide)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
