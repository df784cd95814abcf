// The bench devices under the load the bench thread puts on them. Goals on the reference machine:
// - SLCAN: 1,000,000 generated lines (t, T, r, DLC 0-8, every fourth stamped) read from a port in
//   memory at 2,000,000 frames/s or more on one core, with no heap allocation per frame after the
//   first reads;
// - SLCAN over a pseudo-terminal: 9,000 classic 8-byte frames/s for 10 s read as the bench reads
//   (at most 32 per 1 ms tick): every frame in order, none later than 5 ms after it was written,
//   the reader below 5 % of a core;
// - 16 channels at 21,277 frames/s each (classic frames at 1 Mbit/s), 32 per channel per tick,
//   10,000 ticks: under 150 ns a frame through the loopback (send and receive), under 400 ns
//   through PCAN on the fake library (the fake's own time taken out), memory flat, no heap
//   allocation per frame, and one source text shared by all frames of a device.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/devices.h"
#include "bench/loopback.h"
#include "bench/serial_port.h"
#include "bench/slcan.h"
#include "fixtures/fake_pcan/fake_pcan.h"

// ---- every heap allocation of the program is counted ----

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace kv;
using namespace kv::devices;
using Clock = std::chrono::steady_clock;

double rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
  }
  return 0;
}

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// ---- SLCAN from memory ----

std::string hex(uint64_t v, int digits) {
  static const char* d = "0123456789ABCDEF";
  std::string s(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = d[v & 0xF];
  return s;
}

// One million lines of every kind the adapters send.
const std::string& slcan_lines() {
  static const std::string text = [] {
    std::mt19937 rng(21);
    std::string out;
    out.reserve(30'000'000);
    for (int i = 0; i < 1'000'000; ++i) {
      const uint32_t kind = rng() % 8;
      const int dlc = static_cast<int>(rng() % 9);
      if (kind < 5) out += 't' + hex(rng() & 0x7FF, 3);
      else if (kind < 7) out += 'T' + hex(rng() & 0x1FFFFFFF, 8);
      else out += 'r' + hex(rng() & 0x7FF, 3);
      out += static_cast<char>('0' + dlc);
      if (kind < 7)
        for (int b = 0; b < dlc; ++b) out += hex(rng() & 0xFF, 2);
      if (i % 4 == 0) out += hex(rng() & 0xFFFF, 4);
      out += '\r';
    }
    return out;
  }();
  return text;
}

class TextPort final : public SerialPort {
 public:
  explicit TextPort(const std::string& text) : text_(text) {}
  Result<size_t> waiting() override { return text_.size() - at_; }
  Result<size_t> read(std::span<uint8_t> into) override {
    const size_t n = std::min(into.size(), text_.size() - at_);
    std::memcpy(into.data(), text_.data() + at_, n);
    at_ += n;
    return n;
  }
  Result<void> write_all(std::span<const uint8_t>) override { return {}; }
  Result<bool> drain(SerialClock::time_point) override { return true; }
  Result<void> discard(Queue) override { return {}; }

 private:
  const std::string& text_;
  size_t at_ = 0;
};

void BM_SlcanFromMemory(benchmark::State& state) {
  const std::string& text = slcan_lines();
  uint64_t frames = 0, allocations = 0, counted = 0, errors = 0;
  bool shared = true;
  for (auto _ : state) {
    SlcanDevice device(std::make_unique<TextPort>(text), 1);
    SharedText first;
    uint64_t n = 0, before = 0;
    for (;;) {
      auto r = device.receive(n);
      if (!r) {
        ++errors;
        continue;
      }
      if (!*r) break;
      if (n == 0) first = (*r)->source;
      shared = shared && (*r)->source.shares_with(first);
      if (++n == 10'000) before = g_allocations.load();
    }
    allocations += g_allocations.load() - before;
    counted += n - 10'000;
    frames += n;
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["allocations_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(counted);
  state.counters["errors"] = static_cast<double>(errors);
  state.counters["one_source_text"] = shared ? 1 : 0;
}
BENCHMARK(BM_SlcanFromMemory)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// ---- SLCAN over a pseudo-terminal, as the bench thread reads it ----

void BM_SlcanOverPty(benchmark::State& state) {
  constexpr int kPerMs = 9;
  constexpr int kSeconds = 10;
  constexpr size_t kTotal = size_t{kPerMs} * 1000 * kSeconds;
  double frames = 0, disorder = 0, late = 0, worst_ms = 0, cpu_percent = 0;
  for (auto _ : state) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    auto port = open_serial_port(ptsname(master), 115200);
    if (!port) {
      state.SkipWithError(port.error().joined().c_str());
      return;
    }
    SlcanDevice device(std::move(*port), 1);
    std::vector<std::atomic<int64_t>> written(kTotal);
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::thread adapter([&] {
      std::string burst;
      for (size_t seq = 0, ms = 1; seq < kTotal; ++ms) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        burst.clear();
        const int64_t now = (Clock::now() - start).count();
        for (int i = 0; i < kPerMs && seq < kTotal; ++i, ++seq) {
          written[seq].store(now, std::memory_order_relaxed);
          burst += "t1238" + hex(seq, 16) + '\r';
        }
        for (size_t at = 0; at < burst.size();) {
          const ssize_t n = ::write(master, burst.data() + at, burst.size() - at);
          if (n > 0) at += static_cast<size_t>(n);
        }
      }
      done = true;
    });
    const double cpu_start = thread_cpu_s();
    uint64_t next = 0;
    int64_t worst = 0;
    for (size_t tick = 1; next < kTotal; ++tick) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(tick));
      for (int i = 0; i < 32; ++i) {
        auto r = device.receive(0);
        if (!r || !*r) break;
        const auto& d = (*r)->data;
        uint64_t seq = 0;
        for (size_t b = 0; b < 8; ++b) seq = (seq << 8) | d[b];
        const int64_t delay = (Clock::now() - start).count() - written[seq].load();
        worst = std::max(worst, delay);
        if (delay > 5'000'000) ++late;
        if (seq != next) ++disorder;
        next = seq + 1;
        ++frames;
      }
      if (done && tick > kSeconds * 1000 + 1000) break;  // a frame lost: stop a second later
    }
    const double cpu = thread_cpu_s() - cpu_start;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    adapter.join();
    ::close(master);
    worst_ms = static_cast<double>(worst) / 1e6;
    cpu_percent = 100.0 * cpu / wall;
  }
  state.counters["frames"] = frames;
  state.counters["out_of_order"] = disorder;
  state.counters["later_than_5ms"] = late;
  state.counters["worst_delay_ms"] = worst_ms;
  state.counters["reader_cpu_percent"] = cpu_percent;
}
BENCHMARK(BM_SlcanOverPty)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// ---- sixteen channels at the classic maximum of 1 Mbit/s ----

constexpr int kChannels = 16;
constexpr int kTicks = 10'000;
constexpr double kPerTick = 21.277;  // frames per channel per 1 ms tick

// Frames due on each tick, spread as the bus delivers them.
int due(int tick) {
  return static_cast<int>(kPerTick * (tick + 1)) - static_cast<int>(kPerTick * tick);
}

void BM_LoopbackChannels(benchmark::State& state) {
  std::vector<std::unique_ptr<Device>> devices;
  Config c;
  c.driver = "loopback";
  c.endpoint = "loop";
  c.rate = 1000;
  for (int i = 0; i < kChannels; ++i) {
    c.channel = static_cast<uint16_t>(i + 1);
    devices.push_back(std::move(*open_device(c)));
  }
  Frame f;
  f.dir = Dir::Tx;
  f.data = Payload{1, 2, 3, 4, 5, 6, 7, 8};
  double frames = 0, seconds = 0, allocations = 0, rss_growth = 0, shared = 1;
  for (auto _ : state) {
    const double rss = rss_kb();
    uint64_t warm = 0;
    const auto start = Clock::now();
    for (int tick = 0; tick < kTicks; ++tick) {
      if (tick == 100) warm = g_allocations.load();
      const int n = due(tick);
      for (int ch = 0; ch < kChannels; ++ch) {
        Device& d = *devices[static_cast<size_t>(ch)];
        f.key = Key{static_cast<uint16_t>(ch + 1), static_cast<uint32_t>(tick & 0x7FF), false};
        for (int i = 0; i < n; ++i) (void)d.send(f);
        SharedText first;
        for (int i = 0; i < 32; ++i) {
          auto r = d.receive(static_cast<uint64_t>(tick) * 1000);
          if (!r || !*r) break;
          if (i == 0) first = (*r)->source;
          if (!(*r)->source.shares_with(first)) shared = 0;
          ++frames;
        }
      }
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    allocations += static_cast<double>(g_allocations.load() - warm);
    rss_growth = rss_kb() - rss;
  }
  state.counters["frames"] = frames;
  state.counters["ns_per_frame"] = seconds * 1e9 / frames;
  state.counters["allocations_per_frame"] = allocations / frames;
  state.counters["rss_growth_kb"] = rss_growth;
  state.counters["one_source_text"] = shared;
}
BENCHMARK(BM_LoopbackChannels)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

const uint16_t kHandles[kChannels] = {0x51,  0x52,  0x53,  0x54,  0x55,  0x56,  0x57,  0x58,
                                      0x509, 0x50A, 0x50B, 0x50C, 0x50D, 0x50E, 0x50F, 0x510};

void BM_PcanChannels(benchmark::State& state) {
  fake_pcan::FakePcan fake(KV_FAKE_PCAN);
  fake.state().quiet = true;
  for (uint16_t h : kHandles) fake.channel(h).condition = 1;
  std::vector<std::unique_ptr<Device>> devices;
  Config c;
  c.driver = "pcan";
  c.rate = 1000;
  for (int i = 0; i < kChannels; ++i) {
    c.channel = static_cast<uint16_t>(i + 1);
    c.endpoint = hex(kHandles[i], 3);
    auto d = open_device(c, Places{"/nonexistent", fake.paths()});
    if (!d) {
      state.SkipWithError(d.error().joined().c_str());
      return;
    }
    devices.push_back(std::move(*d));
  }
  // The fake's own share: the same reads straight from its entry point.
  void* lib = dlopen(fake.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto* read = reinterpret_cast<pcan_api::ReadFn*>(dlsym(lib, "CAN_Read"));
  double frames = 0, seconds = 0, fake_seconds = 0, allocations = 0, rss_growth = 0, shared = 1;
  for (auto _ : state) {
    const auto fake_start = Clock::now();
    for (int tick = 0; tick < kTicks; ++tick) {
      for (uint16_t h : kHandles) {
        fake.channel(h).generate += static_cast<uint64_t>(due(tick));
        pcan_api::Msg m;
        pcan_api::Timestamp t;
        while (read(h, &m, &t) == 0) {
        }
      }
    }
    fake_seconds += std::chrono::duration<double>(Clock::now() - fake_start).count();
    const double rss = rss_kb();
    uint64_t warm = 0;
    const auto start = Clock::now();
    for (int tick = 0; tick < kTicks; ++tick) {
      if (tick == 100) warm = g_allocations.load();
      const uint64_t now_us = static_cast<uint64_t>(tick) * 1000;
      for (int ch = 0; ch < kChannels; ++ch) {
        fake.channel(kHandles[ch]).generate += static_cast<uint64_t>(due(tick));
        Device& d = *devices[static_cast<size_t>(ch)];
        SharedText first;
        for (int i = 0; i < 32; ++i) {
          auto r = d.receive(now_us);
          if (!r || !*r) break;
          if (i == 0) first = (*r)->source;
          if (!(*r)->source.shares_with(first)) shared = 0;
          ++frames;
        }
      }
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    allocations += static_cast<double>(g_allocations.load() - warm);
    rss_growth = rss_kb() - rss;
  }
  dlclose(lib);
  state.counters["frames"] = frames;
  state.counters["ns_per_frame"] = (seconds - fake_seconds) * 1e9 / frames;
  state.counters["fake_ns_per_frame"] = fake_seconds * 1e9 / frames;
  state.counters["allocations_per_frame"] = allocations / frames;
  state.counters["rss_growth_kb"] = rss_growth;
  state.counters["one_source_text"] = shared;
}
BENCHMARK(BM_PcanChannels)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
