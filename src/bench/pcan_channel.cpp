#include "bench/pcan_channel.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "bench/pcan_status.h"
#include "core/bytes.h"
#include "records/frame_check.h"
#include "records/hex.h"

namespace kv::devices {

namespace {

using namespace pcan_api;

// Time segments of a sample point (hundredths of a per cent; 0 is the default).
struct Segments {
  uint16_t sample;
  uint32_t tseg1;
  uint32_t tseg2;
};
constexpr Segments kSixteenQuanta[] = {{0, 12, 3}, {8125, 12, 3}, {7500, 11, 4}, {8750, 13, 2}};
constexpr Segments kEightQuanta[] = {{0, 5, 2}, {7500, 5, 2}, {8750, 6, 1}};
constexpr Segments kDataQuanta[] = {{0, 7, 2}, {8000, 7, 2}, {7000, 6, 3}};  // 10 a bit

struct NominalTiming {
  uint32_t rate;
  uint32_t brp;
  std::span<const Segments> segments;
};
constexpr NominalTiming kNominal[] = {{125, 40, kSixteenQuanta},
                                      {250, 20, kSixteenQuanta},
                                      {500, 10, kSixteenQuanta},
                                      {1000, 10, kEightQuanta}};

struct DataTiming {
  uint32_t rate;
  uint32_t brp;
};
constexpr DataTiming kData[] = {{2000, 4}, {4000, 2}, {8000, 1}};

// The fields a read gives, whichever of the two entry points gave them.
struct RawMessage {
  uint32_t id;
  uint8_t type;
  uint8_t dlc;
  const uint8_t* data;
  size_t len;
  uint64_t stamp_us;
};

Result<PcanRead> decode(const PcanChannel& s, const RawMessage& m, uint64_t now_us,
                        const SharedText& source) {
  if (m.type & kTypeStatus) return PcanRead(PcanFlags{load_be32(m.data)});
  if (m.type & kTypeEcho) return PcanRead(PcanEcho{});
  Frame f;
  f.key = Key{s.channel(), m.id, (m.type & kTypeExtended) != 0};
  f.us = now_us;
  f.set_original(m.stamp_us);
  f.dir = Dir::Rx;
  f.fd = (m.type & kTypeFd) != 0;
  f.brs = (m.type & kTypeBrs) != 0;
  f.error = (m.type & kTypeErrorFrame) != 0;
  if ((m.type & kTypeRemote) && !f.error) f.set_remote(m.dlc);
  else f.data.assign({m.data, m.len});
  f.source = source;
  KV_CHECK(check_frame(f));
  return PcanRead(std::move(f));
}

Result<PcanRead> read_status(Status st) {
  if (st == kReceiveQueueEmpty) return PcanRead(PcanNothing{});
  if (st & ~kBusAndOverrunBits) return fail(pcan_status_error(st));
  return PcanRead(PcanFlags{st});
}

// Listen-only is set before the channel is initialised.
Result<void> preset_listen_only(const PcanLibrary& lib, Handle h, uint32_t listen_only) {
  if (auto r = pcan_set_value(lib, h, kListenOnly, listen_only); !r)
    return fail(std::move(r).error().context("无法预设 PCAN 静默状态"));
  return {};
}

// What the driver set up must be what was asked for: listen-only, then the bit rates.
Result<void> verify_pcan_channel(const PcanLibrary& lib, const Port& port, uint32_t listen_only) {
  const Handle h = port.port;
  auto heard = pcan_get_value(lib, h, kListenOnly);
  if (!heard) return fail(std::move(heard).error().context("无法回读硬件静默状态"));
  if (*heard != listen_only) return fail("硬件静默状态与请求不符，已取消连接");
  const uint32_t nominal = KV_TRY(pcan_get_value(lib, h, kBusSpeedNominal));
  if (nominal != uint64_t{port.rate} * 1000)
    return fail(fmt::format("仲裁速率回读不符，实测 {} bit/s", nominal));
  if (port.fd) {
    const uint32_t data = KV_TRY(pcan_get_value(lib, h, kBusSpeedData));
    if (data != uint64_t{port.data_rate} * 1000)
      return fail(fmt::format("数据速率回读不符，实测 {} bit/s", data));
  }
  return {};
}

}  // namespace

bool is_pcan_usb_handle(uint32_t h) {
  return (h >= 0x51 && h <= 0x58) || (h >= 0x509 && h <= 0x510);
}

Result<Baudrate> pcan_btr(uint32_t rate) {
  switch (rate) {
    case 125: return Baudrate{0x031C};
    case 250: return Baudrate{0x011C};
    case 500: return Baudrate{0x001C};
    case 1000: return Baudrate{0x0014};
    default: return fail("仲裁速率无效");
  }
}

Result<std::string> pcan_fd_bitrate(uint32_t rate, uint32_t data_rate, uint16_t nominal_sample,
                                    uint16_t data_sample) {
  const auto nominal = std::ranges::find(kNominal, rate, &NominalTiming::rate);
  if (nominal == std::end(kNominal)) return fail("仲裁速率无效");
  const auto data = std::ranges::find(kData, data_rate, &DataTiming::rate);
  if (data == std::end(kData)) return fail("数据速率无效");
  const auto nominal_segments =
      std::ranges::find(nominal->segments, nominal_sample, &Segments::sample);
  if (nominal_segments == nominal->segments.end()) return fail("仲裁采样点无效");
  const auto data_segments = std::ranges::find(kDataQuanta, data_sample, &Segments::sample);
  if (data_segments == std::end(kDataQuanta)) return fail("数据采样点无效");
  return fmt::format(
      "f_clock=80000000, nom_brp={}, nom_tseg1={}, nom_tseg2={}, nom_sjw=1, data_brp={}, "
      "data_tseg1={}, data_tseg2={}, data_sjw=1",
      nominal->brp, nominal_segments->tseg1, nominal_segments->tseg2, data->brp,
      data_segments->tseg1, data_segments->tseg2);
}

PcanChannel::PcanChannel(PcanLibrary library, const Port& port)
    : library_(std::move(library)),
      port_(port.port),
      channel_(port.channel),
      fd_(port.fd),
      silent_(port.mode == Mode::Monitor),
      source_("PCAN-USB") {}

PcanChannel::PcanChannel(PcanChannel&& o) noexcept
    : library_(std::move(o.library_)),
      read_(o.read_),
      read_fd_(o.read_fd_),
      write_(o.write_),
      write_fd_(o.write_fd_),
      uninitialize_(o.uninitialize_),
      get_status_(o.get_status_),
      reset_(o.reset_),
      port_(o.port_),
      channel_(o.channel_),
      fd_(o.fd_),
      silent_(o.silent_),
      echo_(o.echo_),
      initialised_(std::exchange(o.initialised_, false)),
      source_(std::move(o.source_)) {}

PcanChannel::~PcanChannel() {
  if (initialised_ && uninitialize_) uninitialize_(port_);
}

Result<PcanChannel> open_pcan(const Port& port, std::span<const std::string> library) {
  if (!is_pcan_usb_handle(port.port)) return fail("端口无效");
  // From here on every return drops `s`, which uninitialises what was initialised and unloads.
  PcanChannel s(KV_TRY(load_pcan_library(library)), port);
  const PcanLibrary& lib = s.library_;
  const Handle h = port.port;
  if (KV_TRY(pcan_get_value(lib, h, kChannelCondition)) != kConditionAvailable)
    return fail("PCAN 端口已占用或离线，请重新扫描");
  if (port.mode != Mode::Monitor && port.mode != Mode::Hardware) return fail("物理模式无效");
  const Baudrate btr = KV_TRY(pcan_btr(port.rate));
  if (port.fd) {
    s.read_fd_ = KV_TRY(lib.entry<ReadFdFn>("CAN_ReadFD"));
    s.write_fd_ = KV_TRY(lib.entry<WriteFdFn>("CAN_WriteFD"));
  } else {
    s.read_ = KV_TRY(lib.entry<ReadFn>("CAN_Read"));
    s.write_ = KV_TRY(lib.entry<WriteFn>("CAN_Write"));
  }
  s.uninitialize_ = KV_TRY(lib.entry<HandleFn>("CAN_Uninitialize"));
  s.get_status_ = KV_TRY(lib.entry<HandleFn>("CAN_GetStatus"));
  s.reset_ = KV_TRY(lib.entry<HandleFn>("CAN_Reset"));
  const uint32_t listen_only = s.silent_ ? 1 : 0;
  if (port.fd) {
    if (!(KV_TRY(pcan_get_value(lib, h, kChannelFeatures)) & kFeatureFd))
      return fail("适配器不支持 FD");
    std::string bitrate =
        KV_TRY(pcan_fd_bitrate(port.rate, port.data_rate, port.nominal_sample, port.data_sample));
    auto* initialize_fd = KV_TRY(lib.entry<InitializeFdFn>("CAN_InitializeFD"));
    KV_CHECK(preset_listen_only(lib, h, listen_only));
    if (auto r = pcan_status_code(initialize_fd(h, bitrate.data())); !r)
      return fail(std::move(r).error().context("初始化 CAN FD 失败"));
  } else {
    auto* initialize = KV_TRY(lib.entry<InitializeFn>("CAN_Initialize"));
    KV_CHECK(preset_listen_only(lib, h, listen_only));
    if (auto r = pcan_status_code(initialize(h, btr, 0, 0, 0)); !r)
      return fail(std::move(r).error().context("初始化经典 CAN 失败"));
  }
  s.initialised_ = true;
  // A read-back that differs closes the channel again, with `s`.
  KV_CHECK(verify_pcan_channel(lib, port, listen_only));
  // Echoes of transmitted frames, where the driver confirms them; failing that, none.
  if (!s.silent_ && pcan_set_value(lib, h, kAllowEchoFrames, 1)) {
    auto echo = pcan_get_value(lib, h, kAllowEchoFrames);
    s.echo_ = echo && *echo == 1;
  }
  return s;
}

Result<PcanChannel> open_pcan(const Port& port) {
  const std::vector<std::string> paths = system_pcan_library_paths();
  return open_pcan(port, paths);
}

Result<Status> pcan_get_status(PcanChannel& s) {
  const Status st = s.get_status_(s.port_);
  if (st & ~kBusErrorBits) return fail(pcan_status_error(st));
  return st;
}

Result<void> pcan_reset(PcanChannel& s) {
  if (s.silent_) return fail("静默模式不清空接收队列");
  return pcan_status_code(s.reset_(s.port_));
}

Result<PcanRead> pcan_read(PcanChannel& s, uint64_t now_us) {
  if (s.fd_) {
    MsgFd m{};
    TimestampFd stamp = 0;
    if (const Status st = s.read_fd_(s.port_, &m, &stamp); st != 0) return read_status(st);
    if (!(m.type & (kTypeStatus | kTypeEcho)) && m.dlc > 15) return fail("DLC 超出范围");
    return decode(s, {m.id, m.type, m.dlc, m.data, len_from_dlc(m.dlc), stamp}, now_us, s.source_);
  }
  Msg m{};
  Timestamp stamp{};
  if (const Status st = s.read_(s.port_, &m, &stamp); st != 0) return read_status(st);
  // A classic message carries at most 8 bytes: a larger length must not read past them.
  if (!(m.type & (kTypeStatus | kTypeEcho)) && m.len > 8) return fail("DLC 超出范围");
  const uint64_t millis = (uint64_t{stamp.millis_overflow} << 32) + stamp.millis;
  return decode(s, {m.id, m.type, m.len, m.data, m.len, millis * 1000 + stamp.micros}, now_us,
                s.source_);
}

Result<void> pcan_write(PcanChannel& s, const Frame& f) {
  if (s.silent_) return fail("硬件静默模式禁止发送");
  KV_CHECK(check_frame(f));
  const bool fits = f.dir == Dir::Tx && f.key.channel == s.channel_ && (s.fd_ || !f.fd) &&
                    (f.fd || !f.brs) && !f.error && !f.remote();
  if (!fits) return fail("目标端口不支持该帧");
  const uint8_t dlc = KV_TRY(dlc_from_len(f.data.size()));
  if (const Status st = s.get_status_(s.port_); st != 0) return fail(pcan_status_error(st));
  const uint8_t type = static_cast<uint8_t>((f.key.extended ? kTypeExtended : 0) |
                                            (f.fd ? kTypeFd : 0) | (f.brs ? kTypeBrs : 0));
  if (s.fd_) {
    MsgFd m{};
    m.id = f.key.id;
    m.type = type;
    m.dlc = dlc;
    std::memcpy(m.data, f.data.data(), f.data.size());
    return pcan_status_code(s.write_fd_(s.port_, &m));
  }
  Msg m{};
  m.id = f.key.id;
  m.type = type;
  m.len = dlc;
  std::memcpy(m.data, f.data.data(), f.data.size());
  return pcan_status_code(s.write_(s.port_, &m));
}

}  // namespace kv::devices
