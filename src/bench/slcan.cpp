#include "bench/slcan.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/number_text.h"
#include "core/text.h"
#include "formats/log.h"
#include "records/frame_check.h"

namespace kv::devices {

namespace {

constexpr uint8_t kCr = '\r';
constexpr uint8_t kBel = 7;
constexpr auto kCommandWait = std::chrono::milliseconds(750);

// The rate commands S0-S8, by nominal rate in kbit/s.
constexpr uint32_t kRates[] = {10, 20, 50, 100, 125, 250, 500, 800, 1000};

// A fixed-width hexadecimal field as the standard unsigned parse reads it (one leading "+"
// allowed); the loop serves the common case, the parse gives the exact failure text.
Result<uint32_t> hex_field(std::string_view field) {
  uint32_t v = 0;
  for (char c : field) {
    const uint8_t d = kHexDigitValue[static_cast<unsigned char>(c)];
    if (d == 0xFF) return number_text::parse_hex_uint<uint32_t>(field);
    v = (v << 4) | d;
  }
  return v;
}

void put_hex(SlcanLine& line, uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i)
    line.bytes[line.size++] = kUpperHexDigits[(v >> (4 * i)) & 0xF];
}

}  // namespace

Result<SlcanLine> format_slcan_line(const Frame& f) {
  if (f.fd || f.brs || f.error) return fail("SLCAN 仅支持经典 CAN 数据帧和远程帧");
  SlcanLine line;
  const bool remote = f.remote().has_value();
  line.bytes[line.size++] = f.key.extended ? (remote ? 'R' : 'T') : (remote ? 'r' : 't');
  put_hex(line, f.key.id, f.key.extended ? 8 : 3);
  const size_t dlc = remote ? *f.remote() : f.data.size();
  // The frame check keeps these within one digit and eight bytes; never write past the line.
  if (dlc > 8 || f.data.size() > 8) return fail("SLCAN 仅支持经典 CAN 数据帧和远程帧");
  line.bytes[line.size++] = static_cast<char>('0' + dlc);
  for (uint8_t b : f.data) put_hex(line, b, 2);
  line.bytes[line.size++] = '\r';
  return line;
}

Result<Frame> parse_slcan_line(std::string_view line, uint16_t channel, uint64_t now_us,
                               const SharedText& source) {
  if (std::ranges::any_of(line, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return fail("SLCAN 数据不是 ASCII");
  if (line.empty()) return fail("SLCAN 空行");
  const char kind = line[0];
  if (kind != 't' && kind != 'T' && kind != 'r' && kind != 'R') return fail("SLCAN 帧标识无效");
  const bool extended = kind == 'T' || kind == 'R';
  const bool remote = kind == 'r' || kind == 'R';
  const size_t id_len = extended ? 8 : 3;
  if (line.size() < id_len + 2) return fail("SLCAN 帧截断");
  const uint32_t id = KV_TRY(hex_field(line.substr(1, id_len)));
  const int dlc_digit = hex_digit(line[id_len + 1]);
  if (dlc_digit < 0) return fail(number_text::kInvalidDigit);
  if (dlc_digit > 8) return fail("SLCAN DLC 超出范围");
  const auto dlc = static_cast<uint8_t>(dlc_digit);
  const size_t data_at = id_len + 2;
  const size_t expected = data_at + (remote ? 0 : 2 * size_t{dlc});
  if (line.size() != expected && line.size() != expected + 4) return fail("SLCAN 载荷长度无效");
  if (line.size() == expected + 4)
    KV_TRY(number_text::parse_hex_uint<uint16_t>(line.substr(expected)));  // the adapter's clock
  Payload data;
  if (!remote) {
    data.resize(dlc);
    for (size_t i = 0; i < dlc; ++i)
      data[i] = static_cast<uint8_t>(KV_TRY(hex_field(line.substr(data_at + 2 * i, 2))));
  }
  Frame f =
      formats::new_frame(Key{channel, id, extended}, now_us, Dir::Rx, std::move(data), source);
  if (remote) f.set_remote(dlc);
  KV_CHECK(check_frame(f));
  return f;
}

SlcanDevice::SlcanDevice(std::unique_ptr<SerialPort> port, uint16_t channel)
    : port_(std::move(port)), channel_(channel), source_("SLCAN") {
  lines_.reserve(kMaxRead);
  ends_.reserve(kMaxRead / 2);
}

SlcanDevice::~SlcanDevice() {
  // Closing the CAN channel: what was not sent yet is dropped, and the leading CR ends a line
  // the adapter may hold half-sent, so that "C" stands alone. Errors are ignored; the wait for
  // the bytes to leave is one write time-out at most, and what is still queued then is dropped
  // so that closing the port cannot hang on a stuck adapter.
  static constexpr uint8_t kClose[] = {'\r', 'C', '\r'};
  const auto deadline = SerialClock::now() + SerialPort::kTimeout;
  (void)port_->discard(SerialPort::Queue::Output);
  (void)port_->write_all(kClose);
  if (auto left = port_->drain(deadline); !left || !*left)
    (void)port_->discard(SerialPort::Queue::Output);
}

Result<void> SlcanDevice::command(std::string_view text) {
  std::string line(text);
  line += '\r';
  KV_CHECK(port_->write_all({reinterpret_cast<const uint8_t*>(line.data()), line.size()}));
  const auto deadline = SerialClock::now() + kCommandWait;
  if (!KV_TRY(port_->drain(deadline))) return fail("SLCAN 配置无应答，不能确认模式");
  // Traffic still arriving (frame lines of a channel that was open) ends with CR too: a CR that
  // ends a run of other bytes closes such a line and is not the answer.
  bool in_line = false;
  while (SerialClock::now() < deadline) {
    uint8_t b = 0;
    if (KV_TRY(port_->read({&b, 1})) == 0) continue;
    if (b == kCr) {
      if (!in_line) return {};
      in_line = false;
    } else if (b == kBel) {
      // Adapters refuse "C" on a channel that is already closed (as after power-up).
      if (text == "C") return {};
      return fail(fmt::format("SLCAN 拒绝配置命令 {}", text));
    } else {
      in_line = true;
    }
  }
  return fail("SLCAN 配置无应答，不能确认模式");
}

Result<void> SlcanDevice::fill() {
  lines_.clear();
  ends_.clear();
  next_ = 0;
  const size_t waiting = KV_TRY(port_->waiting());
  if (waiting == 0) return {};
  const size_t n = KV_TRY(port_->read({chunk_.data(), std::min(waiting, kMaxRead)}));
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = chunk_[i];
    if (b == kCr) {
      if (line_len_ == 0) continue;
      const std::string_view line(line_.data(), line_len_);
      const bool high = line_high_;
      line_len_ = 0;
      line_high_ = false;
      if (high && !utf8_valid(line)) return fail(std::string(kInvalidUtf8));
      lines_.insert(lines_.end(), line.begin(), line.end());
      ends_.push_back(static_cast<uint32_t>(lines_.size()));
    } else if (b == kBel) {
      return fail("SLCAN 设备拒绝命令或发送失败");
    } else {
      if (line_len_ == kMaxLine) return fail("SLCAN 行过长");
      line_[line_len_++] = static_cast<char>(b);
      line_high_ = line_high_ || b >= 0x80;
    }
  }
  return {};
}

Result<std::optional<Frame>> SlcanDevice::receive(uint64_t now_us) {
  if (next_ == ends_.size()) KV_CHECK(fill());
  while (next_ < ends_.size()) {
    const size_t begin = next_ ? ends_[next_ - 1] : 0;
    const std::string_view line(lines_.data() + begin, ends_[next_] - begin);
    ++next_;
    if (line == "z" || line == "Z") continue;
    return std::optional<Frame>(KV_TRY(parse_slcan_line(line, channel_, now_us, source_)));
  }
  return std::nullopt;
}

Result<void> SlcanDevice::send(const Frame& frame) {
  KV_CHECK(check_frame(frame));
  const SlcanLine line = KV_TRY(format_slcan_line(frame));
  return port_->write_all({reinterpret_cast<const uint8_t*>(line.bytes.data()), line.size});
}

Result<void> SlcanDevice::clear() { return port_->discard(SerialPort::Queue::Output); }

Result<std::unique_ptr<Device>> slcan_start(const Config& config,
                                            std::unique_ptr<SerialPort> port) {
  KV_CHECK(port->discard(SerialPort::Queue::Both));
  const auto rate = std::ranges::find(kRates, config.rate);
  if (rate == std::end(kRates)) return fail("SLCAN 速率无效");
  const std::string rate_command = fmt::format("S{}", rate - std::begin(kRates));
  // From here a failure drops the device, which closes the CAN channel again.
  auto device = std::make_unique<SlcanDevice>(std::move(port), config.channel);
  KV_CHECK(device->command("C"));
  KV_CHECK(device->command(rate_command));
  KV_CHECK(device->command(config.silent ? "L" : "O"));
  return std::unique_ptr<Device>(std::move(device));
}

Result<std::unique_ptr<Device>> slcan_open(const Config& config) {
  if (config.fd) return fail("SLCAN 不支持 CAN FD");
  auto port = KV_TRY(open_serial_port(config.endpoint, config.serial_rate));
  return slcan_start(config, std::move(port));
}

}  // namespace kv::devices
