#include "formats/demo_log.h"

#include <cstdint>
#include <string>

#include "formats/asc_writer.h"
#include "formats/base64.h"
#include "formats/formats.h"
#include "records/hex.h"

namespace kv::formats {

namespace {

// The VCU's speed command in rpm at time t (milliseconds).
int command_at(int64_t t) {
  if (t < 2500) return 0;
  if (t < 5100) return 1000;
  if (t < 9000) return 1500;
  if (t < 14010) return 3000;
  if (t < 16150) return static_cast<int>(3000 - (t - 14010) * 1500 / 2140);
  return 1500;
}

void line(std::string& out, int64_t t_ms, int channel, std::string_view id, std::string_view dir,
          const uint8_t (&data)[8]) {
  char time[32];
  int n = std::snprintf(time, sizeof time, "%lld.%06lld ", static_cast<long long>(t_ms / 1000),
                        static_cast<long long>(t_ms % 1000 * 1000));
  out.append(time, static_cast<size_t>(n));
  out += std::to_string(channel);
  out += ' ';
  out += id;
  out += ' ';
  out += dir;
  out += " d 8 ";
  append_hex_bytes(out, data);
  out += "\r\n";
}

std::string build_demo() {
  std::string out;
  out.reserve(9002 * 50);
  out += kAscHeader1;
  out += "\r\n";
  const std::pair<uint64_t, std::string_view> marks[] = {
      {0, "启动"}, {2'500'000, "开始加速"}, {9'000'000, "高速工况"}, {15'840'000, "响应超时"}};
  for (const auto& [us, name] : marks) {
    out += "// KV " + std::to_string(us) + " -1 " + base64_encode(name) + "\r\n";
  }
  int actual = 0;
  for (int k = 0; k <= 1800; ++k) {
    int64_t t = int64_t{k} * 10;
    int cmd = command_at(t);
    actual += (cmd - actual) / 16;
    int temp = 400 + actual / 25;
    uint8_t c180[8] = {static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd & 0xFF),
                       static_cast<uint8_t>(cmd > 0 ? 1 : 0), static_cast<uint8_t>(k % 16), 0, 0, 0, 0};
    const uint8_t c201[8] = {0x00, 0x0F, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x00};
    uint8_t c280[8] = {static_cast<uint8_t>(temp & 0xFF), static_cast<uint8_t>(temp >> 8), 0, 0, 0, 0, 0, 0};
    uint8_t c181[8] = {static_cast<uint8_t>(actual & 0xFF), static_cast<uint8_t>(actual >> 8), 0x01, 0, 0, 0, 0, 0};
    const uint8_t c310[8] = {0x10, 0x27, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00};
    const uint8_t c321[8] = {0xC8, 0x00, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00};
    line(out, t, 1, "180", "Tx", c180);
    line(out, t + 2, 1, "201", "Rx", c201);
    line(out, t + 4, 1, "280", "Rx", c280);
    // The MCU stops answering for 90 ms after 15.836 s: the response timeout of the demo.
    if (k < 1584 || k > 1591) line(out, t + 6, 1, "181", "Rx", c181);
    if (k % 5 == 4) line(out, t + 8, 2, "321", "Rx", c321);
    else line(out, t + 8, 1, "310", "Rx", c310);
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
