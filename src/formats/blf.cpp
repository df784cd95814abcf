#include "formats/blf.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "core/bytes.h"
#include "core/pages.h"
#include "core/parallel.h"
#include "formats/contexts.h"
#include "records/frame_check.h"
#include "records/hex.h"

namespace kv::formats {

namespace {

constexpr uint32_t kMaxObject = 64u << 20;     // 67,108,864
constexpr uint32_t kMaxContainer = 64u << 20;  // inflated payload of one container
constexpr uint32_t kMaxHeader = 1u << 20;
constexpr uint32_t kFileHeaderSize = 144;
constexpr size_t kContainerTarget = 65536;

struct ObjectHeader {
  uint16_t header_size;
  uint32_t object_size;
  uint32_t type;
};

// The base part of an object header: signature and sizes.
Result<ObjectHeader> check_header(std::string_view h) {
  if (h.substr(0, 4) != "LOBJ") return fail("缺少 LOBJ 标识");
  ObjectHeader oh{load_le16(h, 4), load_le32(h, 8), load_le32(h, 12)};
  if (oh.object_size < 16 || oh.object_size > kMaxObject || oh.header_size < 16 ||
      oh.header_size > oh.object_size)
    return fail(fmt::format("对象长度无效 {}", oh.object_size));
  return oh;
}

// Objects taken one by one from a stretch of container payload (objects may run on from one
// container into the next): numbered, decoded into `log`, or counted as skipped.
struct ObjectTaker {
  ObjectTaker(const SharedText& text, Log& to, PayloadArena& room, bool indexed)
      : source(&text), log(&to), arena(&room), index(indexed) {}
  const SharedText* source;
  Log* log;
  PayloadArena* arena;
  bool index;           // frames go to the index as they come
  int32_t objects = 0;  // objects numbered so far
  uint32_t skipped = 0;
  uint32_t filled = 0;               // CAN FD frames whose missing data bytes were read as zeros
  std::function<bool()> every_4096;  // asked before every 4096th object; false: cancelled

  // From `at` on; `at` ends where the unfinished rest (its padding included) begins.
  Result<void> take(std::string_view buf, size_t& at) {
    for (;;) {
      std::string_view rest = buf.substr(at);
      size_t zeros = 0;
      while (zeros < rest.size() && rest[zeros] == '\0') ++zeros;
      if (zeros > 3) return fail("对象间填充无效");
      if (rest.size() < zeros + 16) return {};
      std::string_view obj = rest.substr(zeros);
      auto header = blf_object_error(check_header(obj), objects + 1);
      if (!header) return std::unexpected(std::move(header.error()));
      if (obj.size() < header->object_size) return {};
      ++objects;
      if (objects % 4096 == 0 && every_4096 && !every_4096()) return fail(std::string(kCancelled));
      bool zeros_added = false;
      auto decoded =
          blf_object_error(decode_blf_object(obj.substr(0, header->object_size),
                                             header->object_size, *source, arena, &zeros_added),
                           objects, header->type);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      filled += zeros_added;
      if (auto* f = std::get_if<Frame>(&*decoded)) {
        if (index) push_frame(*log, std::move(*f));
        else push_frame_unindexed(*log, std::move(*f));
      } else {
        ++skipped;
      }
      at += zeros + header->object_size;
    }
  }
};

Result<void> inflate_into(std::string_view data, uint32_t size, std::string& out) {
  size_t old = out.size();
  out.resize(old + size + 1);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    out.resize(old);
    return fail(zs.msg ? zs.msg : "zlib init failed");
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data() + old);
  zs.avail_out = size + 1;
  int ret = inflate(&zs, Z_FINISH);
  std::string msg = zs.msg ? zs.msg : zError(ret);
  uint64_t produced = zs.total_out;
  inflateEnd(&zs);
  out.resize(old + static_cast<size_t>(std::min<uint64_t>(produced, size + 1)));
  if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR || ret == Z_NEED_DICT)
    return fail(msg);
  if (ret != Z_STREAM_END || produced != size) return fail("zlib 容器不完整或长度不符");
  return {};
}

// A container's payload, stored or inflated, appended to `out`; `body` is the object after its
// 16-byte base header.
Result<void> open_container(std::string_view body, uint32_t object_size, std::string& out) {
  if (object_size < 32) return fail("容器头过短");
  uint16_t method = load_le16(body, 0);
  uint32_t size = load_le32(body, 8);
  if (size > kMaxContainer) return fail("单个容器解压后超过 64 MiB");
  std::string_view payload = body.substr(16);
  if (method == 0) {
    if (object_size != static_cast<uint64_t>(size) + 32) return fail("未压缩容器长度不符");
    out.append(payload);
    return {};
  }
  if (method == 2) return inflate_into(payload, size, out);
  return fail(fmt::format("未知压缩方式 {}", method));
}

// The file header: the declared file size, and the position after the header.
struct FileHeader {
  uint64_t declared;
  uint32_t size;
};
Result<FileHeader> read_file_header(ByteStream& src) {
  auto head = src.read_exact(72);
  if (!head) return std::unexpected(std::move(head.error()).context("文件头截断"));
  if (head->substr(0, 4) != "LOGG") return fail("文件头无效");
  FileHeader h{load_le64(*head, 16), load_le32(*head, 4)};
  if (h.size < 72 || h.size > kMaxHeader) return fail("文件头无效");
  KV_CHECK(src.read_exact(h.size - 72));
  return h;
}

// The top-level objects from `pos` on: `before()` is asked before each and once more at the end
// (false: cancelled); each container goes to container(offset, body, object size) with its body
// after the 16-byte base header; other objects are counted in `skipped`. `pos` ends at the end.
template <class Before, class Container>
Result<void> walk_objects(ByteStream& src, uint64_t& pos, uint32_t& skipped, Before&& before,
                          Container&& container) {
  for (;;) {
    if (!before()) return fail(std::string(kCancelled));
    for (int i = 0; i < 3; ++i) {
      bool any = KV_TRY(src.ensure(1));
      if (!any || src.available()[0] != '\0') break;
      src.consume(1);
      ++pos;
    }
    bool any = KV_TRY(src.ensure(1));
    if (!any) return {};
    uint64_t at = pos;
    auto base = container_error(src.read_exact(16), at, ContainerPart::Header);
    if (!base) return std::unexpected(std::move(base.error()));
    char header[16];
    std::memcpy(header, base->data(), 16);
    auto oh = check_header(std::string_view(header, 16));
    if (!oh) return std::unexpected(std::move(oh.error()).context(offset_context(at)));
    auto body = container_error(src.read_exact(oh->object_size - 16), at, ContainerPart::Body);
    if (!body) return std::unexpected(std::move(body.error()));
    pos += oh->object_size;
    if (oh->type != kBlfLogContainer) {
      ++skipped;
      continue;
    }
    KV_CHECK(container(at, *body, oh->object_size));
  }
}

// The checks at the end of the source, and the marks of skipped objects and of frames whose
// missing data bytes were read as zeros.
Result<void> finish(Log& log, uint64_t declared, uint64_t pos, std::string_view pending,
                    uint32_t skipped, uint32_t filled) {
  if (declared != 0 && declared != pos) return fail("文件大小与头部声明不符");
  bool tail_zero = true;
  for (char c : pending) tail_zero = tail_zero && c == '\0';
  if (pending.size() > 3 || !tail_zero) return fail("末尾对象被截断");
  if (log.frames.empty()) return fail("没有可用 CAN 数据帧");
  if (skipped)
    log.events.push_back(
        new_mark(fmt::format("BLF · 已跳过 {} 个非数据或不支持的对象", skipped), 0));
  if (filled)
    log.events.push_back(new_mark(
        fmt::format("BLF · {} 个 CAN FD 帧的数据少于其有效字节数，缺少的字节按 0 读入", filled),
        0));
  return {};
}

// One container after another on the calling thread.
Result<void> read_in_turn(ByteStream& src, Log& log, const SharedText& source,
                          const Progress& progress, uint64_t total) {
  const FileHeader fh = KV_TRY(read_file_header(src));
  uint64_t pos = fh.size;
  std::string pending;
  PayloadArena arena;
  uint32_t top_skipped = 0;
  auto go_on = [&] { return !progress || progress(total, pos, log.frames); };
  ObjectTaker taker(source, log, arena, true);
  taker.every_4096 = go_on;
  KV_CHECK(walk_objects(src, pos, top_skipped, go_on,
                        [&](uint64_t, std::string_view body, uint32_t size) -> Result<void> {
                          KV_CHECK(open_container(body, size, pending));
                          size_t used = 0;
                          Result<void> r = taker.take(pending, used);
                          pending.erase(0, used);
                          return r;
                        }));
  return finish(log, fh.declared, pos, pending, top_skipped + taker.skipped, taker.filled);
}

// The first place in `payload` where an object header that passes the checks stands: where the
// objects of a container start, unless one runs on into it from the container before and that
// one's bytes happen to hold such a header (the join then finds the guess wrong).
size_t first_object(std::string_view payload) {
  for (size_t p = payload.find("LOBJ"); p != payload.npos; p = payload.find("LOBJ", p + 1))
    if (payload.size() - p >= 16 && check_header(payload.substr(p))) return p;
  return std::string_view::npos;
}

// Containers inflated and their objects decoded ahead on workers, joined in order on the calling
// thread. A worker cannot know where the object that runs on from the container before ends, so
// it decodes from the first object header it finds; the join takes the objects that run across
// the edge itself and keeps the worker's objects when its own walk reaches that very place.
Result<void> read_ahead(ByteStream& src, Log& log, const SharedText& source,
                        const Progress& progress, uint64_t total, const ReadOptions& options) {
  const FileHeader fh = KV_TRY(read_file_header(src));
  // The top-level objects first: a walk that reads no payload.
  struct Container {
    uint64_t at;  // file offset of the object
    uint32_t object_size;
    std::string_view body;  // in place, when the source is a block in memory
  };
  std::vector<Container> containers;
  uint64_t pos = fh.size;
  uint32_t top_skipped = 0;
  uint64_t inflated = 0;
  const Result<void> walked = walk_objects(
      src, pos, top_skipped, [] { return true; },
      [&](uint64_t at, std::string_view body, uint32_t size) -> Result<void> {
        containers.push_back({at, size, src.is_memory() ? body : std::string_view()});
        if (size >= 32) inflated += load_le32(body, 8);
        return {};
      });
  // The smallest frame object is 48 bytes; reserving spares the list's regrowth copies.
  reserve_frames(log, std::min<uint64_t>(inflated / 48, 1u << 24));
  if (progress && !progress(total, fh.size, log.frames)) return fail(std::string(kCancelled));

  // A container as a worker leaves it. When it found and decoded objects, only the bytes before
  // them and after the last whole one are kept; the payload is opened again in the rare case
  // that the join finds the guess wrong.
  struct Opened {
    Result<void> opened;
    std::string payload;                    // the whole payload, when nothing was decoded
    size_t start = std::string_view::npos;  // the guessed first object
    bool chain = false;                     // the objects from `start` on were decoded
    std::string head, rest;  // then: the bytes before `start`, and the unfinished rest
    Log log;
    int32_t objects = 0;
    uint32_t skipped = 0, filled = 0;
  };
  const size_t workers = std::min(worker_count(containers.size()), options.pool());
  Spares<PayloadArena> arenas;
  Spares<Log> logs;
  Spares<std::string> buffers;
  // The payload of container k, stored or inflated, into `out`.
  auto open = [&](size_t k, std::string& out) -> Result<void> {
    const Container& c = containers[k];
    std::string read = buffers.take();
    std::string_view body = c.body;
    if (!src.is_memory()) {
      Result<std::string_view> got = src.read_at(c.at + 16, c.object_size - 16, read);
      if (got && got->size() < c.object_size - 16)  // the file was cut since the walk
        got = std::unexpected(Error(std::string(kUnexpectedEof)));
      got = container_error(std::move(got), c.at, ContainerPart::Body);
      if (!got) return std::unexpected(std::move(got.error()));
      body = *got;
    }
    out.clear();
    Result<void> r = open_container(body, c.object_size, out);
    buffers.put(std::move(read));
    return r;
  };
  FaultAhead ahead;
  auto publish = [&] { ahead.publish_room(log.frames); };
  publish();
  std::string pending;
  PayloadArena arena;
  ObjectTaker taker(source, log, arena, false);
  // The objects of `more` after what is pending, in turn on this thread.
  auto take = [&](std::string_view more) -> Result<void> {
    pending.append(more);
    size_t used = 0;
    Result<void> r = taker.take(pending, used);
    pending.erase(0, used);
    return r;
  };
  Result<void> outcome;
  // Container k's objects are in the log (or failed with `r`): the progress call.
  auto joined = [&](size_t k, Result<void> r) {
    publish();
    if (!r) {
      outcome = std::move(r);
      return false;
    }
    if (progress && !progress(total, containers[k].at + containers[k].object_size, log.frames)) {
      outcome = fail(std::string(kCancelled));
      return false;
    }
    return true;
  };
  run_in_order(
      // A container's frames take some 200 KiB: a short window keeps them few.
      containers.size(), workers + 2,
      [&](size_t k, const std::atomic<bool>&) {
        Opened o;
        std::string payload = buffers.take();
        o.opened = open(k, payload);
        if (o.opened) o.start = first_object(payload);
        if (o.start != std::string_view::npos) {
          PayloadArena a = arenas.take();
          o.log = logs.take();
          SharedText text(source.view());
          ObjectTaker chain(text, o.log, a, false);
          size_t at = o.start;
          o.chain = chain.take(payload, at).has_value();
          o.objects = chain.objects;
          o.skipped = chain.skipped;
          o.filled = chain.filled;
          arenas.put(std::move(a));
          if (o.chain) {
            o.head.assign(payload, 0, o.start);
            o.rest.assign(payload, at);
          }
        }
        if (o.chain) buffers.put(std::move(payload));
        else o.payload = std::move(payload);
        return o;
      },
      [&](size_t k, Opened o) {
        auto join = [&]() -> Result<void> {
          KV_CHECK(o.opened);
          if (!o.chain) return take(o.payload);
          // The objects that run on from the containers before, up to the guessed start.
          KV_CHECK(take(o.head));
          if (std::all_of(pending.begin(), pending.end(), [](char ch) { return ch == '\0'; })) {
            taker.objects += o.objects;
            taker.skipped += o.skipped;
            taker.filled += o.filled;
            push_log_unindexed(log, o.log);
            pending = std::move(o.rest);
            return {};
          }
          // The guess was wrong: the rest of the payload in turn, for the true order.
          std::string payload = buffers.take();
          KV_CHECK(open(k, payload));
          Result<void> r = take(std::string_view(payload).substr(o.start));
          buffers.put(std::move(payload));
          return r;
        };
        Result<void> r = join();
        // A list whose frames were not taken (the guess was wrong) is not handed on.
        if (o.log.frames.empty() && o.log.events.empty()) logs.put(std::move(o.log));
        if (!o.payload.empty()) buffers.put(std::move(o.payload));
        return joined(k, std::move(r));
      },
      [&](size_t k) {
        // Opened and taken in turn on this thread.
        std::string payload = buffers.take();
        Result<void> r = open(k, payload);
        if (r) r = take(payload);
        buffers.put(std::move(payload));
        return joined(k, std::move(r));
      },
      workers, [&] { ahead.help(); });
  KV_CHECK(std::move(outcome));
  KV_CHECK(walked);
  if (progress && !progress(total, pos, log.frames)) return fail(std::string(kCancelled));
  KV_CHECK(finish(log, fh.declared, pos, pending, top_skipped + taker.skipped, taker.filled));
  index_frames(log, workers);
  return {};
}

void put_object_header(std::string& o, uint32_t object_size, uint32_t type, uint64_t ns) {
  o.append("LOBJ");
  append_le16(o, 32);  // header size
  append_le16(o, 1);   // header version
  append_le32(o, object_size);
  append_le32(o, type);
  append_le32(o, 2);  // flags: nanoseconds
  append_le32(o, 0);  // client index, object version
  append_le64(o, ns);
}

void put_file_header(std::string& o, uint64_t file_size, uint32_t count) {
  o.append("LOGG");
  append_le32(o, kFileHeaderSize);
  const uint8_t app_and_format[8] = {5, 1, 0, 0, 2, 6, 0, 0};
  o.append(reinterpret_cast<const char*>(app_and_format), 8);
  append_le64(o, file_size);
  append_le64(o, file_size);
  append_le32(o, count);
  append_le32(o, 0);
  for (int k = 0; k < 2; ++k) {
    const uint16_t t[8] = {1970, 1, 4, 1, 0, 0, 0, 0};
    for (uint16_t v : t) append_le16(o, v);
  }
  o.append(72, '\0');
}

}  // namespace

Result<std::variant<Frame, BlfSkipped>> decode_blf_object(std::string_view obj,
                                                          uint32_t object_size,
                                                          const SharedText& source,
                                                          PayloadArena* arena, bool* zeros_added) {
  uint32_t type = load_le32(obj, 12);
  if (type != kBlfCanMessage && type != kBlfCanErrorExt && type != kBlfCanMessage2 &&
      type != kBlfCanFdMessage && type != kBlfCanFdMessage64 && type != kBlfCanFdError64)
    return BlfSkipped{};
  uint16_t hs = load_le16(obj, 4);
  uint16_t hv = load_le16(obj, 6);
  if (!((hv == 2 && hs >= 40) || (hv == 1 && hs >= 32))) return fail("对象头版本或长度无效");
  uint32_t flags = load_le32(obj, 16);
  uint64_t stamp = load_le64(obj, 24);
  uint64_t us;
  switch (flags & 3) {
    case 1:
      if (stamp > UINT64_MAX / 10) return fail("时间戳溢出");
      us = stamp * 10;
      break;
    case 2: us = stamp / 1000; break;
    default: return fail("未知时间单位");
  }
  std::string_view body = obj.substr(hs, object_size - hs);
  auto need = [&](size_t n, const char* text) -> Result<void> {
    if (body.size() < n) return fail(text);
    return {};
  };
  Frame f;
  f.us = us;
  f.set_original(us);
  f.source = source;
  bool remote = false;
  uint8_t dlc = 0;
  size_t len = 0, data_at = 0, room = body.size();
  uint8_t ext = 0;
  // Classic and CAN FD message objects open with the same channel, flags, DLC and id fields.
  auto read_can_header = [&] {
    f.key.channel = load_le16(body, 0);
    f.dir = load_u8(body, 2) & 1 ? Dir::Tx : Dir::Rx;
    remote = load_u8(body, 2) & 0x80;
    dlc = load_u8(body, 3);
    f.key.id = load_le32(body, 4);
  };
  switch (type) {
    case kBlfCanMessage:
    case kBlfCanMessage2:
      KV_CHECK(need(16, "帧数据截断"));
      read_can_header();
      len = dlc;
      data_at = 8;
      room = 16;  // the data field holds 8 bytes; a second-form object's extra bytes are not read
      break;
    case kBlfCanFdMessage:
      KV_CHECK(need(20, "帧数据截断"));
      read_can_header();
      f.fd = load_u8(body, 13) & 1;
      f.brs = load_u8(body, 13) & 2;
      len = load_u8(body, 14);
      data_at = 20;
      break;
    case kBlfCanFdMessage64: {
      KV_CHECK(need(40, "FD64 数据截断"));
      f.key.channel = load_u8(body, 0);
      dlc = load_u8(body, 1);
      len = load_u8(body, 2);
      f.key.id = load_le32(body, 4);
      uint32_t fl = load_le32(body, 12);
      remote = fl & (1u << 4);
      f.fd = fl & (1u << 12);
      f.brs = fl & (1u << 13);
      f.dir = load_u8(body, 34) == 0 ? Dir::Rx : Dir::Tx;
      ext = load_u8(body, 35);
      data_at = 40;
      break;
    }
    case kBlfCanErrorExt:
      KV_CHECK(need(32, "错误帧截断"));
      f.key.channel = load_le16(body, 0);
      dlc = load_u8(body, 10);
      len = dlc;
      f.key.id = load_le32(body, 16);
      data_at = 24;
      room = 32;
      f.error = true;
      f.dir = Dir::Unknown;
      break;
    case kBlfCanFdError64: {
      KV_CHECK(need(44, "FD64 数据截断"));
      f.key.channel = load_u8(body, 0);
      dlc = load_u8(body, 1);
      len = load_u8(body, 2);
      uint16_t xf = load_le16(body, 8);
      f.fd = (xf & 1) || len >= 9;
      f.brs = xf & 2;
      ext = load_u8(body, 10);
      f.key.id = load_le32(body, 12);
      data_at = 44;
      f.error = true;
      f.dir = Dir::Unknown;
      break;
    }
  }
  f.key.extended = f.key.id & 0x80000000u;
  f.key.id &= 0x1FFFFFFFu;
  if (ext != 0) {
    if (ext < hs) return fail("FD64 扩展偏移无效");
    if (ext > object_size) return fail("FD64 扩展区越界");
    room = ext - hs;
  }
  if (remote && f.fd) return BlfSkipped{};
  if (remote) {
    f.set_remote(dlc);
  } else {
    if (dlc >= 16 || len_from_dlc(dlc) != len) return fail("DLC、有效字节数或载荷不匹配");
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(body.data() + data_at), len);
    uint8_t whole[64];
    if (data_at + len > std::min(room, body.size())) {
      // One writer gives a CAN FD 64 object fewer data bytes than its valid-byte count: the
      // object ends before its data does, with no extension area. What it holds is read, the
      // rest as zeros.
      if (type != kBlfCanFdMessage64 || room != body.size())
        return fail("DLC、有效字节数或载荷不匹配");
      const size_t held = body.size() - data_at;
      std::memcpy(whole, body.data() + data_at, held);
      std::memset(whole + held, 0, len - held);
      bytes = {whole, len};
      if (zeros_added) *zeros_added = true;
    }
    if (arena) f.data.assign(bytes, *arena);
    else f.data.assign(bytes);
  }
  KV_CHECK(check_frame(f));
  return f;
}

Result<Log> read_blf(ByteStream& source, std::string_view name, const Progress& progress,
                     uint64_t total, const ReadOptions& options) {
  Log log;
  log.name = std::string(name);
  const SharedText text(name);
  Result<void> r = options.sliced(source.size())
                       ? read_ahead(source, log, text, progress, total, options)
                       : read_in_turn(source, log, text, progress, total);
  if (!r) return std::unexpected(std::move(r.error()).context(blf_context(name)));
  return log;
}

Result<void> write_blf(const std::vector<Frame>& frames, ByteSink& sink, uint64_t from,
                       uint64_t to) {
  std::string head;
  put_file_header(head, 0, 0);
  sink.write(head);
  uint64_t total = kFileHeaderSize;
  uint32_t count = 0;
  std::string payload;
  payload.reserve(kContainerTarget + 128);
  std::string cont;
  auto write_container = [&] {
    cont.clear();
    cont.append("LOBJ");
    append_le16(cont, 16);
    append_le16(cont, 1);
    append_le32(cont, static_cast<uint32_t>(payload.size() + 32));
    append_le32(cont, kBlfLogContainer);
    append_le16(cont, 0);  // stored
    cont.append(6, '\0');
    append_le32(cont, static_cast<uint32_t>(payload.size()));
    cont.append(4, '\0');
    sink.write(cont);
    sink.write(payload);
    total += payload.size() + 32;
    payload.clear();
  };
  for (const Frame& f : frames) {
    if (f.us < from || f.us > to) continue;
    KV_CHECK(check_frame(f));
    if (f.dir == Dir::Unknown) return fail("BLF 无法无损表示未知方向，请使用 ASC");
    if (f.error) return fail("BLF 错误帧导出尚不支持，请使用 ASC 保留证据");
    if (f.us > UINT64_MAX / 1000) return fail("BLF 时间溢出");
    uint32_t body = f.fd ? 84 : 16;
    put_object_header(payload, 32 + body, f.fd ? kBlfCanFdMessage : kBlfCanMessage, f.us * 1000);
    append_le16(payload, f.key.channel);
    uint8_t fl = static_cast<uint8_t>((f.remote() ? 0x80 : 0) | (f.dir == Dir::Tx ? 1 : 0));
    payload.push_back(static_cast<char>(fl));
    uint8_t dlc = f.remote() ? *f.remote() : KV_TRY(dlc_from_len(f.data.size()));
    payload.push_back(static_cast<char>(dlc));
    append_le32(payload, f.key.id | (f.key.extended ? 0x80000000u : 0));
    size_t data_at = payload.size() + (f.fd ? 12 : 0);
    if (f.fd) {
      payload.append(5, '\0');                                        // body 8..12
      payload.push_back(static_cast<char>(1 + 2 * (f.brs ? 1 : 0)));  // 13: FD flags
      payload.push_back(static_cast<char>(f.data.size()));            // 14: valid bytes
      payload.append(5, '\0');                                        // 15..19
      payload.append(64, '\0');
    } else {
      payload.append(8, '\0');
    }
    if (!f.data.empty()) std::memcpy(payload.data() + data_at, f.data.data(), f.data.size());
    ++count;
    if (payload.size() >= kContainerTarget) write_container();
    if (sink.failed()) return sink.status();
  }
  if (!payload.empty()) write_container();
  sink.flush();
  sink.seek(0);
  head.clear();
  put_file_header(head, total, count);
  sink.write(head);
  sink.flush();
  sink.seek(sink.end());
  return sink.status();
}

}  // namespace kv::formats
