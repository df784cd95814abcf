#include "formats/demo_log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "formats/asc.h"
#include "formats/base64.h"
#include "formats/formats.h"
#include "records/hex.h"

namespace kv::formats {

namespace {

// The VCU's speed command in rpm for the cycle that starts at t milliseconds.
int motor_command(int64_t t) {
  if (t < 2500) return 0;
  if (t < 5100) return 1000;
  if (t < 9000) return 1500;
  if (t < 14010) return 3000;
  // 7 rpm less every 10 ms from 14.01 s, held at 1500 rpm from 16.15 s.
  return std::max<int>(1500, static_cast<int>(3000 - 7 * ((t - 14000) / 10)));
}

constexpr double kLag = 0.065;  // share of the distance to the command covered per cycle

void asc_line(std::string& out, int64_t t_ms, int channel, std::string_view id,
              std::string_view dir, const uint8_t (&data)[8]) {
  char time[32];
  int n = std::snprintf(time, sizeof time, "%lld.%03lld000 %d ",
                        static_cast<long long>(t_ms / 1000), static_cast<long long>(t_ms % 1000),
                        channel);
  out.append(time, static_cast<size_t>(n));
  out += id;
  out += ' ';
  out += dir;
  out += " d 8 ";
  append_hex_bytes(out, data);
  out += "\r\n";
}

std::string build_demo() {
  std::string out;
  out.reserve(9002 * 52);
  out += kAscHeader1;
  out += "\r\n";
  const std::pair<uint64_t, std::string_view> marks[] = {
      {0, "启动"}, {2'500'000, "开始加速"}, {9'000'000, "高速工况"}, {15'840'000, "响应超时"}};
  for (const auto& [us, name] : marks)
    out += "// KV " + std::to_string(us) + " -1 " + base64_encode(name) + "\r\n";

  const uint8_t c201[8] = {0x00, 0x0F, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x00};
  const uint8_t c280[8] = {0x90, 0x01, 0, 0, 0, 0, 0, 0};  // Torque 400 × 0.1 = 40.0 Nm
  const uint8_t c310[8] = {0x00, 0x2A, 0, 0, 0, 0, 0, 0};
  const uint8_t c321[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};
  // The speed state stays in floating point so the lag reaches the command instead of stalling
  // short of it; each 0x181 frame shows the state of its cycle before that cycle's move.
  double speed = 0;
  for (int64_t k = 0; k <= 1800; ++k) {
    const int64_t t = k * 10;
    const int cmd = motor_command(t);
    const auto shown = static_cast<int>(std::lround(speed));
    speed += (cmd - speed) * kLag;
    const uint8_t c180[8] = {static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd & 0xFF), 0, 0,
                             0, 0, 0, 0};
    const uint8_t c181[8] = {static_cast<uint8_t>(shown & 0xFF), static_cast<uint8_t>(shown >> 8),
                             42, 0, 0, 0, 0, 0};
    asc_line(out, t, 1, "180", "Tx", c180);
    asc_line(out, t + 2, 1, "201", "Rx", c201);
    asc_line(out, t + 4, 1, "280", "Rx", c280);
    // The MCU does not answer from 15.846 s to 15.916 s: the demo's response timeout.
    if (k < 1584 || k > 1591) asc_line(out, t + 6, 1, "181", "Rx", c181);
    if (k % 5 == 4) asc_line(out, t + 8, 2, "321", "Rx", c321);
    else asc_line(out, t + 8, 1, "310", "Rx", c310);
  }
  return out;
}

}  // namespace

std::string_view demo_log_text() {
  static const std::string text = build_demo();
  return text;
}

Result<Log> load_log() {
  auto log = import_bytes(demo_log_text(), kDemoLogName);
  if (!log) return std::unexpected(std::move(log.error()).context("embedded log"));
  return log;
}

}  // namespace kv::formats
