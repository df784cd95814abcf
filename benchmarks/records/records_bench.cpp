// Reading a ~50 MB JSON array of frames: straight into records through the text reader, into our
// value tree, and with nlohmann::json for comparison. Run: kv_bench_records (reports MB/s).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "records/frame_forms.h"

namespace {

// Frames in the forms the system meets: key as object or array, original present or null,
// remote now and then, classic and FD payloads of 0 to 64 bytes, a handful of sources, and an
// occasional frame in the array form.
std::string make_frames(size_t target_bytes) {
  std::mt19937_64 rng(42);
  auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
  static const char* sources[] = {R"("软件回环（非硬件）")", R"("MCU · 状态上报")", R"("plan-tx")",
                                  R"("台架手动发送")", R"("trace.asc")"};
  static const size_t fd_lens[] = {12, 16, 20, 24, 32, 48, 64};
  std::string s;
  s.reserve(target_bytes + 4096);
  s += "[";
  uint64_t us = 0;
  bool first = true;
  while (s.size() < target_bytes) {
    if (!first) s += pick(4) ? "," : ",\n";
    first = false;
    us += 1 + pick(2000);
    bool ext = pick(3) == 0;
    uint64_t id = ext ? pick(0x20000000) : pick(0x800);
    int channel = 1 + static_cast<int>(pick(4));
    bool fd = pick(4) == 0;
    size_t len = fd ? (pick(3) ? fd_lens[pick(7)] : pick(9)) : pick(9);
    std::string key =
        pick(2)
            ? "{\"channel\":" + std::to_string(channel) + ",\"id\":" + std::to_string(id) +
                  (ext || pick(2) ? std::string(",\"extended\":") + (ext ? "true" : "false") : "") +
                  "}"
            : "[" + std::to_string(channel) + "," + std::to_string(id) + (ext ? ",true]" : "]");
    std::string data = "[";
    for (size_t i = 0; i < len; ++i) data += (i ? "," : "") + std::to_string(pick(256));
    data += "]";
    std::string original = pick(3) ? std::to_string(us + pick(100)) : "null";
    const char* dir = pick(3) ? "\"Rx\"" : "\"Tx\"";
    const char* source = sources[pick(5)];
    bool remote = !fd && pick(50) == 0;
    if (pick(20) == 0) {
      s += "[" + key + "," + std::to_string(us) + "," + original + "," + dir + "," +
           (fd ? "true" : "false") + "," + (fd && pick(2) ? "true" : "false") + ",false," +
           (remote ? "2" : "null") + "," + data + "," + source + "]";
      continue;
    }
    s += "{\"key\":" + key + ",\"us\":" + std::to_string(us) + ",\"original\":" + original +
         ",\"dir\":" + dir + ",\"fd\":" + (fd ? "true" : "false") +
         ",\"brs\":" + (fd && pick(2) ? "true" : "false") + ",\"error\":false" +
         (remote ? ",\"remote\":2" : "") + ",\"data\":" + data + ",\"source\":" + source + "}";
  }
  s += "]";
  return s;
}

const std::string& frames_text() {
  static const std::string text = make_frames(50u << 20);
  return text;
}

void BM_RecordsFrameList(benchmark::State& state) {
  const std::string& text = frames_text();
  size_t count = 0;
  for (auto _ : state) {
    kv::json::Reader<kv::json::BufferSource> r{kv::json::BufferSource(text)};
    auto frames = kv::parse_frame_list(r);
    if (!frames) {
      state.SkipWithError(frames.error().joined().c_str());
      return;
    }
    count = frames->size();
    benchmark::DoNotOptimize(frames->data());
  }
  state.counters["frames"] = static_cast<double>(count);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ValueTree(benchmark::State& state) {
  const std::string& text = frames_text();
  for (auto _ : state) {
    auto v = kv::json::parse(text);
    if (!v) {
      state.SkipWithError(v.error().joined().c_str());
      return;
    }
    benchmark::DoNotOptimize(&*v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Nlohmann(benchmark::State& state) {
  const std::string& text = frames_text();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(&v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_RecordsFrameList)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ValueTree)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Nlohmann)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
