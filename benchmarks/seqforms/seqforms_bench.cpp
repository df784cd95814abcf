// Reading a saved test-case report holding 100,000 evidence frames (the most a saved run may
// carry), from a byte buffer and from a file, in one pass without a value tree.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "records/sequence_forms.h"

namespace {

using namespace kv;

constexpr size_t kFrames = 100'000;

sequence::Snapshot make_run() {
  sequence::Snapshot s;
  s.channel = "vCAN 1";
  Task cmd;
  cmd.name = "VCU_Command";
  cmd.key = {1, 0x180, false};
  cmd.data = "05 DC 00 00 00 00 00 00";
  cmd.period = 10;
  cmd.count = 1000;
  s.run.plan.name = "电机响应";
  s.run.plan.steps = {sequence::steps::Init{engine::Config{1500, 100, 10, 100, 10, false, false}},
                      sequence::steps::Send{cmd, "", 0},
                      sequence::steps::Wait{"", {1, 0x181, false}, 100, false},
                      sequence::steps::Hold{{1, 0x181, false}, "speed", 1450, 1550, 60000, 500}};
  for (size_t i = 0; i < s.run.plan.steps.size(); ++i) {
    sequence::ResultRow row;
    row.start = i * 100;
    row.end = i * 100 + 50;
    row.seq = i;
    row.detail = "通过";
    row.status = "pass";
    s.run.rows.push_back(row);
  }
  s.run.request = 0;
  s.run.passed = true;
  s.run.elapsed = 600'000;
  SharedText source("vCAN 1");
  s.frames.reserve(kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    Frame f;
    f.key = {1, i % 2 ? 0x181u : 0x180u, false};
    f.us = i * 6000;
    f.dir = i % 2 ? Dir::Rx : Dir::Tx;
    f.data = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0xDC, 0x05, 0, 0, 0, 0};
    f.source = source;
    s.frames.push_back(std::move(f));
  }
  s.events = {Mark{0, -1, std::nullopt, std::nullopt, "开始"}};
  return s;
}

const std::string& report_text() {
  static const std::string text = write_snapshot_json(make_run());
  return text;
}

void BM_ReadSavedRunFromBuffer(benchmark::State& state) {
  const std::string& text = report_text();
  for (auto _ : state) {
    auto snap = read_snapshot_json(text, SizeLimit{64u << 20, "报告超过 64 MiB"});
    if (!snap || snap->frames.size() != kFrames) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(snap);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["frames"] = kFrames;
}
BENCHMARK(BM_ReadSavedRunFromBuffer)->Unit(benchmark::kMillisecond);

void BM_ReadSavedRunFromFile(benchmark::State& state) {
  const std::string& text = report_text();
  std::string path = "/tmp/kv_bench_seqforms_" + std::to_string(::getpid()) + ".json";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  for (auto _ : state) {
    auto file = json::FileSource::open(path);
    if (!file) {
      state.SkipWithError("open failed");
      break;
    }
    auto snap = read_snapshot_json(std::move(*file), SizeLimit{64u << 20, "报告超过 64 MiB"});
    if (!snap || snap->frames.size() != kFrames) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(snap);
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["frames"] = kFrames;
}
BENCHMARK(BM_ReadSavedRunFromFile)->Unit(benchmark::kMillisecond);

void BM_WriteSavedRun(benchmark::State& state) {
  sequence::Snapshot s = make_run();
  for (auto _ : state) {
    std::string out = write_snapshot_json(s);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteSavedRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
