// Signal decoding throughput: every signal of 1,000,000 frames decoded against the motor demo's
// database (goal: at least 20 million signal decodes per second on one core).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "db/codec.h"
#include "db/dbc_reader.h"

namespace {

// The motor demo database, as the workbench embeds it (CR LF line ends).
constexpr const char* kMotorDbc =
    "VERSION \"Kelvoran\"\r\n"
    "\r\n"
    "NS_ :\r\n"
    "\r\n"
    "BS_:\r\n"
    "\r\n"
    "BU_: VCU MCU BMS\r\n"
    "\r\n"
    "BO_ 384 Motor_Command: 8 VCU\r\n"
    " SG_ TargetSpeed : 7|16@0+ (1,0) [0|8000] \"rpm\" MCU\r\n"
    "\r\n"
    "BO_ 385 Motor_Status: 8 MCU\r\n"
    " SG_ MotorSpeed : 0|16@1+ (1,0) [0|8000] \"rpm\" VCU\r\n"
    " SG_ MotorTemp : 16|8@1+ (1,0) [0|255] \"°C\" VCU\r\n"
    " SG_ FaultCode : 24|8@1+ (1,0) [0|255] \"\" VCU\r\n"
    "\r\n"
    "BO_ 513 BMS_Status: 8 BMS\r\n"
    " SG_ Voltage : 0|16@1+ (0.10000000000000001,0) [0|500] \"V\" VCU\r\n"
    "\r\n"
    "BO_ 640 VCU_State: 8 VCU\r\n"
    " SG_ Torque : 0|16@1- (0.10000000000000001,0) [-500|500] \"Nm\" MCU\r\n"
    "\r\n"
    "BO_ 784 Inverter_Temp: 8 MCU\r\n"
    " SG_ Temp : 8|8@1+ (1,0) [0|255] \"°C\" VCU\r\n"
    "\r\n"
    "VAL_ 385 FaultCode 0 \"正常\" 1 \"超时\" ;\r\n";

constexpr size_t kFrames = 1'000'000;

struct Data {
  kv::Db db;
  std::vector<kv::Key> keys;
  std::vector<uint8_t> payloads;  // 8 bytes per frame
  size_t signals = 0;             // signals decoded per pass
};

const Data& data() {
  static const Data d = [] {
    Data out;
    auto db = kv::dbc::read_dbc(kMotorDbc, 1);
    if (!db) {
      std::fprintf(stderr, "motor database: %s\n", db.error().joined().c_str());
      std::abort();
    }
    out.db = std::move(*db);
    uint64_t seed = 0x243F6A8885A308D3ull;
    out.keys.reserve(kFrames);
    out.payloads.resize(kFrames * 8);
    for (size_t i = 0; i < kFrames; ++i) {
      const kv::Message& m = out.db.messages[i % out.db.messages.size()];
      out.keys.push_back(m.key);
      out.signals += m.fields.size();
      for (size_t b = 0; b < 8; ++b) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        out.payloads[i * 8 + b] = static_cast<uint8_t>(seed >> 56);
      }
    }
    return out;
  }();
  return d;
}

void BM_DecodeMotorFrames(benchmark::State& state) {
  const Data& d = data();
  kv::codec::Decoded decoded;
  double sink = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kFrames; ++i) {
      const kv::Message* m = kv::codec::find_message(d.db.messages, d.keys[i]);
      kv::codec::decode_message(*m, {d.payloads.data() + i * 8, 8}, decoded);
      for (const auto& v : decoded.values)
        if (v) sink += *v;
    }
    benchmark::DoNotOptimize(sink);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(kFrames),
                                                  benchmark::Counter::kIsIterationInvariantRate);
  state.counters["signals/s"] = benchmark::Counter(static_cast<double>(d.signals),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeMotorFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
