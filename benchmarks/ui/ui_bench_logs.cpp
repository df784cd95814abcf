// Writes the two logs that the front-end benchmark imports, in the ASC dialect, once per build
// tree:
//   million.asc  the smoke run's million-frame log (tools/smoke-data), for the frame table;
//   curve.asc    1,000,000 frames of the motor status 0x181 on channel 1, one per millisecond,
//                whose speed swings between 0 and 6000 rpm with a ripple (for the curves).
//   ui_bench_logs <folder>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "formats/demo_log.h"
#include "records/hex.h"
#include "smoke_data.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;

constexpr size_t kFrames = 1'000'000;

void append_line(std::string& out, uint64_t us, unsigned channel, uint32_t id, const char* dir,
                 std::span<const uint8_t> data) {
  char head[64];
  const int len =
      std::snprintf(head, sizeof head, "%llu.%06llu %u %X %s d %zu ",
                    static_cast<unsigned long long>(us / 1'000'000),
                    static_cast<unsigned long long>(us % 1'000'000), channel, id, dir, data.size());
  out.append(head, static_cast<size_t>(len));
  append_hex_bytes(out, data);
  out += "\r\n";
}

// Written beside the target and renamed, so that an interrupted run never leaves half a log.
bool write_atomically(const fs::path& path, const std::string& text) {
  const fs::path tmp = path.string() + ".tmp";
  std::ofstream(tmp, std::ios::binary) << text;
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

std::string curve_log() {
  std::string out = "base hex  timestamps absolute\r\n";
  out.reserve(kFrames * 52);
  for (size_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / 1000.0;
    const double rpm = 3000.0 + 2900.0 * std::sin(t / 40.0) + 80.0 * std::sin(t * 7.0);
    const auto speed = static_cast<uint16_t>(std::lround(rpm));
    const uint8_t data[8] = {
        static_cast<uint8_t>(speed & 0xFF), static_cast<uint8_t>(speed >> 8), 42, 0, 0, 0, 0, 0};
    append_line(out, 1000 + i * 1000, 1, 0x181, "Rx", data);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui_bench_logs <folder>\n");
    return 2;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  bool ok = true;
  if (!fs::exists(dir / "million.asc")) {
    const formats::Log demo = formats::load_log().value();
    ok = smoke_data::write_log(smoke_data::repeated_log(demo), (dir / "million.asc").string())
             .has_value();
  }
  if (ok && !fs::exists(dir / "curve.asc")) ok = write_atomically(dir / "curve.asc", curve_log());
  if (!ok) std::fprintf(stderr, "ui_bench_logs: cannot write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
