#include "formats/pcap.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/bytes.h"
#include "core/pages.h"
#include "core/parallel.h"
#include "core/shared_text.h"
#include "records/frame_check.h"
#include "records/payload.h"

namespace kv::formats {

namespace {

constexpr uint64_t kHeaderSize = 24;
constexpr size_t kRecordHead = 16;
// The longest record: its header and a padded CAN FD frame.
constexpr size_t kMaxRecord = kRecordHead + 72;
// The shortest record: its header and the 8-byte head of a frame without payload.
constexpr uint64_t kMinRecord = kRecordHead + 8;

constexpr std::string_view kBadLength = "PCAP CAN 帧长度无效或已截断";

// What the global header fixes for every record: byte order, time unit, and the first record's
// time once it is known.
struct Capture {
  bool little = true;
  bool nanos = false;
  std::optional<uint64_t> base;

  // Header fields in the file's byte order; the SocketCAN identifier word is always big-endian.
  uint32_t load32(std::string_view b, size_t at) const {
    return little ? load_le32(b, at) : load_be32(b, at);
  }
  uint64_t time_us(std::string_view rec) const {
    const uint32_t sec = load32(rec, 0), frac = load32(rec, 4);
    return uint64_t{sec} * 1'000'000 + (nanos ? frac / 1000 : frac);
  }
};

std::unexpected<Error> cut_short() { return fail(std::string(kUnexpectedEof)); }

// The captured length of a record whose header starts `rec`, when it is one the reader takes.
bool length_passes(const Capture& c, std::string_view rec, uint32_t& cap) {
  cap = c.load32(rec, 8);
  // A Linux capture pads every record to the 16-byte classic or the 72-byte FD frame; scapy
  // writes the 8-byte head and the payload alone (nothing after the head for a remote request).
  return cap >= 8 && cap <= 72 && c.load32(rec, 12) == cap;
}

// The record at the start of `rest` (every byte left in the input, or at least kMaxRecord of
// them) into `f`: its length, or the failure that reading it field by field meets first.
Result<size_t> take_record(std::string_view rest, Capture& c, const SharedText& source,
                           PayloadArena* arena, Frame& f) {
  if (rest.size() < kRecordHead) return cut_short();
  uint32_t cap;
  if (!length_passes(c, rest, cap)) return fail(std::string(kBadLength));
  if (rest.size() < kRecordHead + 8) return cut_short();
  const std::string_view fh = rest.substr(kRecordHead, 8);
  const uint8_t len = static_cast<uint8_t>(fh[4]);
  const uint8_t flags = static_cast<uint8_t>(fh[5]);
  const uint32_t word = load_be32(fh, 0);
  const bool remote = word & 0x40000000u;
  const bool padded = cap == 16 || cap == 72;
  if (!padded && cap != 8u + (remote ? 0u : len)) return fail(std::string(kBadLength));
  if (rest.size() < kRecordHead + cap) return cut_short();
  if (c.load32(rest, 4) >= (c.nanos ? 1'000'000'000u : 1'000'000u)) return fail("PCAP 时间戳无效");
  // Unpadded, an FD frame tells itself by its length or by the FD flag (0x04) of byte 5. Eight
  // FD bytes unpadded fill 16 bytes, as a padded classic frame does; a Linux capture writes 0 in
  // byte 5 of that one, while these FD flags (FDF with BRS and ESI alone) never are 0.
  const bool fd_of_eight =
      cap == 16 && !remote && len == 8 && (flags & 0x04) && (flags & ~0x07) == 0;
  const bool fd = padded ? cap == 72 || fd_of_eight : len > 8 || (flags & 0x04);
  if (len > (fd ? 64 : 8)) return fail("PCAP DLC 无效");
  const uint64_t t = c.time_us(rest);
  if (!c.base) c.base = t;
  if (t < *c.base) return fail("PCAP 时间早于首帧");
  f.key.channel = 1;
  f.key.id = word & 0x1FFFFFFFu;
  f.key.extended = word & 0x80000000u;
  f.us = t - *c.base;
  f.set_original(t);
  f.dir = Dir::Unknown;
  f.fd = fd;
  f.brs = fd && (flags & 1);
  f.error = word & 0x20000000u;
  if (remote) {
    f.set_remote(len);
  } else {
    const std::span<const uint8_t> bytes(
        reinterpret_cast<const uint8_t*>(rest.data() + kRecordHead + 8), len);
    if (arena) f.data.assign(bytes, *arena);
    else f.data.assign(bytes);
  }
  f.source = source;
  KV_CHECK(check_frame(f));
  return kRecordHead + cap;
}

// The records from the stream's position on, one after another on the calling thread.
Result<void> read_in_turn(ByteStream& src, Log& log, Capture& c, const SharedText& source,
                          const Progress& progress, uint64_t total) {
  // No source holds more records than its shortest records would fill; the room beyond those
  // read is never touched, so it costs no memory.
  reserve_frames(log, static_cast<size_t>(std::min<uint64_t>(src.size() / kMinRecord, 1u << 24)));
  PayloadArena arena;
  uint64_t offset = src.position();
  for (;;) {
    if (src.available().size() < kMaxRecord) KV_TRY(src.ensure(kMaxRecord));
    if (src.available().empty()) break;
    if (progress && !progress(total, offset, log.frames)) return fail(std::string(kCancelled));
    Frame f;
    auto taken = take_record(src.available(), c, source, &arena, f);
    if (!taken) return std::unexpected(std::move(taken.error()));
    push_frame(log, std::move(f));
    src.consume(*taken);
    offset += *taken;
  }
  return {};
}

// A run of whole records, the unit of work of the parallel read.
struct Slice {
  uint64_t at = 0, end = 0;  // byte offsets in the source
  size_t records = 0;
  std::string_view bytes;  // in place, when the source is a block in memory
};

// Where the walk over the record headers stopped.
struct Walked {
  std::vector<Slice> slices;
  size_t records = 0;
  uint64_t end = 0;                 // the offset after the last whole record taken
  bool stopped = false;             // a record there is refused or cut short
  std::optional<Error> read_error;  // the input failed to read there
};

// Hops from record header to record header without decoding, cutting the records into slices of
// about `target` bytes; stops at the end of the input, or at the first record whose length is
// refused or that the input cuts short.
Walked walk_records(ByteStream& src, Capture& c, uint64_t target) {
  Walked w;
  w.end = src.position();
  Slice cur{w.end, w.end, 0, {}};
  const char* begin = nullptr;
  auto close = [&] {
    if (cur.records == 0) return;
    cur.end = w.end;
    if (src.is_memory()) cur.bytes = std::string_view(begin, cur.end - cur.at);
    w.slices.push_back(cur);
    cur = Slice{w.end, w.end, 0, {}};
  };
  for (;;) {
    if (src.available().size() < kMaxRecord) {
      auto more = src.ensure(kMaxRecord);
      if (!more) {
        w.read_error = std::move(more.error());
        break;
      }
    }
    const std::string_view a = src.available();
    if (a.empty()) break;
    uint32_t cap;
    if (a.size() < kRecordHead || !length_passes(c, a, cap) || a.size() < kRecordHead + cap) {
      w.stopped = true;
      break;
    }
    if (!c.base) c.base = c.time_us(a);
    if (cur.records == 0) begin = a.data();
    ++cur.records;
    ++w.records;
    w.end += kRecordHead + cap;
    src.consume(kRecordHead + cap);
    if (w.end - cur.at >= target) close();
  }
  close();
  return w;
}

// The records walked first, then decoded slice by slice on workers and joined in file order on
// the calling thread; the log is indexed once at the end. A failure is the first that reading the
// records one by one meets: a slice's own, else that of the record the walk stopped at.
Result<void> read_ahead(ByteStream& src, Log& log, Capture& c, const SharedText& source,
                        const Progress& progress, uint64_t total, const ReadOptions& options) {
  const uint64_t start = src.position();
  // Records of some 32 bytes: a slice of four text slices gives a worker a few thousand of them.
  Walked w = walk_records(src, c, std::max<uint64_t>(options.slice, 1) * 4);
  reserve_frames(log, w.records);
  if (progress && !progress(total, start, log.frames)) return fail(std::string(kCancelled));

  struct Decoded {
    Result<void> read;
    Log log;
  };
  const size_t workers =
      std::min(worker_count(w.slices.size()), options.threads ? options.threads : SIZE_MAX);
  Spares<PayloadArena> arenas;
  Spares<Log> logs;
  Spares<std::string> buffers;
  FaultAhead ahead;
  auto publish = [&] { ahead.publish_room(log.frames); };
  publish();
  Result<void> outcome;
  run_in_order(
      w.slices.size(), workers + 2,
      [&](size_t k, const std::atomic<bool>&) {
        const Slice& s = w.slices[k];
        Decoded d;
        d.log = logs.take();
        d.log.frames.reserve(s.records);
        std::string buffer = buffers.take();
        std::string_view bytes = s.bytes;
        if (!src.is_memory()) {
          Result<std::string_view> got = src.read_at(s.at, s.end - s.at, buffer);
          if (got && got->size() < s.end - s.at) got = cut_short();
          if (!got) d.read = std::unexpected(std::move(got.error()));
          else bytes = *got;
        }
        if (d.read) {
          // A text of the worker's own: frames made on many threads share no reference count.
          const SharedText text(source.view());
          PayloadArena arena = arenas.take();
          Capture mine = c;
          for (size_t i = 0; i < s.records; ++i) {
            Frame f;
            auto taken = take_record(bytes, mine, text, &arena, f);
            if (!taken) {
              d.read = std::unexpected(std::move(taken.error()));
              break;
            }
            push_frame_unindexed(d.log, std::move(f));
            bytes.remove_prefix(*taken);
          }
          arenas.put(std::move(arena));
        }
        buffers.put(std::move(buffer));
        return d;
      },
      [&](size_t k, Decoded d) {
        if (!d.read) {
          outcome = std::move(d.read);
          return false;
        }
        push_log_unindexed(log, d.log);
        logs.put(std::move(d.log));
        publish();
        if (progress && !progress(total, w.slices[k].end, log.frames)) {
          outcome = fail(std::string(kCancelled));
          return false;
        }
        return true;
      },
      workers, [&] { ahead.help(); });
  KV_CHECK(std::move(outcome));
  if (w.read_error) return std::unexpected(std::move(*w.read_error));
  if (w.stopped) {
    // The refused record read on its own gives the failure with the text of its first fault.
    std::string buffer;
    const std::string_view rest = KV_TRY(src.read_at(w.end, kMaxRecord, buffer));
    Frame f;
    KV_CHECK(take_record(rest, c, source, nullptr, f));
    return cut_short();  // the input changed under the walk
  }
  index_frames(log, workers);
  return {};
}

}  // namespace

bool pcapng_signature(std::string_view b) {
  if (b.size() < 12 || !b.starts_with("\x0A\x0D\x0D\x0A")) return false;
  const std::string_view order = b.substr(8, 4);
  return order == "\x4D\x3C\x2B\x1A" || order == "\x1A\x2B\x3C\x4D";
}

Result<Log> read_pcap(ByteStream& src, std::string_view name, const Progress& progress,
                      uint64_t total, const ReadOptions& options) {
  if (pcapng_signature(KV_TRY(src.prefix())))
    return fail(fmt::format("{} · 不支持 pcapng 格式，请另存为 pcap", name));
  std::string_view head = KV_TRY(src.read_exact(kHeaderSize));
  std::string_view magic = head.substr(0, 4);
  Capture c;
  c.little = magic == "\xD4\xC3\xB2\xA1" || magic == "\x4D\x3C\xB2\xA1";
  c.nanos = magic == "\x4D\x3C\xB2\xA1" || magic == "\xA1\xB2\x3C\x4D";
  if (c.load32(head, 20) != 227)
    return fail("仅支持 LINKTYPE_CAN_SOCKETCAN (227) 的经典 PCAP；PCAPNG 请先转换");
  Log log;
  log.name = std::string(name);
  const SharedText source(name);
  if (options.sliced(src.size())) {
    KV_CHECK(read_ahead(src, log, c, source, progress, total, options));
  } else {
    KV_CHECK(read_in_turn(src, log, c, source, progress, total));
  }
  Mark m;
  m.us = 0;
  m.end = -1;
  m.name = "PCAP SocketCAN 不携带通道名称及收发方向；导入到 CAN 1，方向未知";
  log.events.push_back(std::move(m));
  return log;
}

}  // namespace kv::formats
