/*
 * Checks writing and reading of BLF files. The builders from blf_objects.h make the bytes field by
 * field, so a test can damage a single one and compare the error that comes back. The read helper
 * passes them to import_bytes under a fixed name, which is why the expected messages start with
 * "f.blf". The tests go from whole frames and padding through object decoding, short CAN FD data
 * and damaged containers to the choice of reader, progress and cancelling.
 */
#include "formats/blf.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "blf_objects.h"
#include "helpers.h"
#include "support/case_name.h"

namespace kv::formats {
namespace {

using test::FailsWith;
using test::frame;
using test::Succeeds;
using ::testing::AllOf;
using ::testing::Ne;
using ::testing::StartsWith;
using namespace test::blf;

Result<Log> read(const std::string& bytes, const Progress& p = {}) {
  return import_bytes(bytes, "f.blf", p);
}

TEST(BlfWrite, WindowAndRefusals) {
  std::vector<Frame> frames = {frame(1, 1, 5), frame(1, 2, 50)};
  std::string out;
  MemorySink sink(out);
  // Neither frame, at 5 and 50, is in the window. Writing still succeeds and leaves the bare
  // 144-byte header, which the reader then refuses for having no frames.
  ASSERT_TRUE(write_blf(frames, sink, 100, 200));
  EXPECT_EQ(out.size(), 144u);
  EXPECT_EQ(out.substr(32, 4), le(0, 4));
  EXPECT_THAT(read(out), FailsWith("f.blf · BLF: 没有可用 CAN 数据帧"));

  Frame err = frame(1, 1, 5);
  err.error = true;
  out.clear();
  EXPECT_THAT(write_blf({err}, sink, 0, UINT64_MAX),
              FailsWith("BLF 错误帧导出尚不支持，请使用 ASC 保留证据"));
  // The frame is still an error frame, yet the message is now about the direction, so the
  // direction is checked first.
  err.dir = Dir::Unknown;
  out.clear();
  EXPECT_THAT(write_blf({err}, sink, 0, UINT64_MAX),
              FailsWith("BLF 无法无损表示未知方向，请使用 ASC"));
  Frame bad = frame(0, 1, 5);
  out.clear();
  EXPECT_THAT(write_blf({bad}, sink, 0, UINT64_MAX), FailsWith("通道应在 1–256 之间"));
  out.clear();
  EXPECT_TRUE(write_blf({bad}, sink, 10, 20));  // outside the window: not checked
}

TEST(BlfRead, ContainersCompressionAndStraddling) {
  std::string a = object(1, can_body(1, 0x10, 2, "\x01\x02"), 1000);  // 48 bytes
  std::string b = object(100, fd_body(1, 0x11, 9, 12, 1), 2000);      // 116 bytes
  // The cut at byte 100 comes 52 bytes into the second object. The reader has to join the unpacked
  // contents of both containers before it can decode it.
  std::string inner = a + b;                                          // 164 bytes
  // Split the second object across a stored and a zlib container.
  std::string f = file(container(inner.substr(0, 100)) + container(inner.substr(100), 2));
  auto log = read(f);
  ASSERT_THAT(log, Succeeds());
  ASSERT_EQ(log->frames.size(), 2u);
  // The time stamp of 1000 is in nanoseconds and comes out as 1 µs.
  EXPECT_EQ(log->frames[0].us, 1u);
  EXPECT_TRUE(log->frames[1].fd);
  EXPECT_EQ(log->frames[1].data.size(), 12u);
  // Padding of up to three zero bytes between objects and at the top level.
  std::string padded =
      file(container(a + std::string(3, '\0') + a) + std::string(3, '\0') + container(a));
  auto p = read(padded);
  ASSERT_THAT(p, Succeeds());
  EXPECT_EQ(p->frames.size(), 3u);
}

TEST(BlfRead, SkippedObjectsGetOneMark) {
  std::string stats = object(72, std::string(8, '\0'));
  std::string remote_fd = object(100, fd_body(1, 0x11, 0, 0, 1, 0x80));
  // One skipped object lies at the top level and two in the container, a remote CAN FD object and
  // a second type 72 object. All three are counted into one mark.
  std::string f = file(stats + container(object(1, can_body(1, 1, 0, "")) + remote_fd + stats));
  auto log = read(f);
  ASSERT_THAT(log, Succeeds());
  EXPECT_EQ(log->frames.size(), 1u);
  ASSERT_EQ(log->events.size(), 1u);
  EXPECT_EQ(log->events[0].name, "BLF · 已跳过 3 个非数据或不支持的对象");
  EXPECT_EQ(log->events[0].end, -1);
  // The same CAN object directly at the top level yields no frame; frames are taken from
  // containers.
  EXPECT_THAT(read(file(object(1, can_body(1, 1, 0, "")))),
              FailsWith("f.blf · BLF: 没有可用 CAN 数据帧"));
}

TEST(BlfRead, ObjectDecoding) {
  // The object is alone in its container, so the messages below name it as #1.
  auto one = [](std::string obj) { return read(file(container(obj))); };
  // DLC 9 asks for more than the 8 bytes a classic frame can hold. In the FD objects below the
  // same DLC means 12 bytes, so a count of 12 is accepted and 13 refused.
  EXPECT_THAT(one(object(1, can_body(1, 1, 9, ""))),
              FailsWith("f.blf · BLF: 对象 #1 · 类型 1: DLC、有效字节数或载荷不匹配"));
  EXPECT_TRUE(one(object(100, fd_body(1, 1, 9, 12, 1))));
  EXPECT_THAT(one(object(100, fd_body(1, 1, 9, 13, 1))),
              FailsWith("f.blf · BLF: 对象 #1 · 类型 100: DLC、有效字节数或载荷不匹配"));
  // Flag value 2 means nanoseconds: 7'812'500 / 1000 = 7812.5, cut to 7812.
  auto t = one(object(1, can_body(1, 1, 0, ""), 7'812'500, 2));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->frames[0].us, 7'812u);
  // Flag value 1 means steps of 10 µs, so 1234 becomes 12'340.
  auto t10 = one(object(1, can_body(1, 1, 0, ""), 1234, 1));
  ASSERT_TRUE(t10);
  EXPECT_EQ(t10->frames[0].us, 12'340u);
  EXPECT_THAT(one(object(1, can_body(1, 1, 0, ""), 0, 3)),
              FailsWith("f.blf · BLF: 对象 #1 · 类型 1: 未知时间单位"));
  // Ten times 2^63 doesn't fit in 64 bits. It must be refused, or the time would wrap to a small
  // value.
  EXPECT_THAT(one(object(1, can_body(1, 1, 0, ""), 1ull << 63, 1)),
              FailsWith("f.blf · BLF: 对象 #1 · 类型 1: 时间戳溢出"));
  EXPECT_THAT(one(object(1, std::string(10, '\0'))),
              FailsWith("f.blf · BLF: 对象 #1 · 类型 1: 帧数据截断"));
  EXPECT_THAT(one(object(73, std::string(10, '\0'))),
              FailsWith("f.blf · BLF: 对象 #1 · 类型 73: 错误帧截断"));
  EXPECT_THAT(one(object(101, std::string(10, '\0'))),
              FailsWith("f.blf · BLF: 对象 #1 · 类型 101: FD64 数据截断"));
  // The top bit of the identifier marks it as extended and is removed, leaving 0x123. Flag 1 means
  // sent. The version-2 header moves the body back by 8 bytes.
  auto v2 = one(object(1, can_body(1, 0x80000123u, 1, "\x05", 1), 0, 2, 2));
  ASSERT_THAT(v2, Succeeds());
  EXPECT_EQ(v2->frames[0].key, (Key{1, 0x123, true}));
  EXPECT_EQ(v2->frames[0].dir, Dir::Tx);
  std::string bad_version = object(1, can_body(1, 1, 0, ""));
  // Offset 6 holds the low byte of the header version.
  bad_version[6] = 3;
  EXPECT_THAT(one(bad_version), FailsWith("f.blf · BLF: 对象 #1 · 类型 1: 对象头版本或长度无效"));
  EXPECT_THAT(one(object(1, can_body(0, 1, 0, ""))),
              FailsWith("f.blf · BLF: 对象 #1 · 类型 1: 通道应在 1–256 之间"));

  // Error frame (73) and the 64-byte forms (101, 104).
  std::string e73 = le(2, 2) + std::string(8, '\0') + std::string(1, '\x02') +
                    std::string(5, '\0') + le(0x7, 4) + std::string(4, '\0') + "\xAA\xBB" +
                    std::string(6, '\0');
  auto err = one(object(73, e73));
  ASSERT_THAT(err, Succeeds());
  EXPECT_TRUE(err->frames[0].error);
  EXPECT_EQ(err->frames[0].dir, Dir::Unknown);
  EXPECT_EQ(err->frames[0].key, (Key{2, 7, false}));
  EXPECT_EQ(err->frames[0].data.size(), 2u);
  // Written out by hand because fd64_body leaves offset 34 at 0; the 1 here makes the frame a sent
  // one. DLC 9 and 12 valid bytes agree.
  std::string f101 = std::string(1, '\x03') + std::string(1, '\x09') + std::string(1, '\x0C') +
                     '\0' + le(0x222, 4) + std::string(4, '\0') + le((1u << 12) | (1u << 13), 4) +
                     std::string(18, '\0') + std::string(1, '\x01') + std::string(1, '\0') +
                     std::string(4, '\0') + std::string(12, '\x77');
  auto fd64 = one(object(101, f101));
  ASSERT_THAT(fd64, Succeeds());
  EXPECT_TRUE(fd64->frames[0].fd);
  EXPECT_TRUE(fd64->frames[0].brs);
  EXPECT_EQ(fd64->frames[0].dir, Dir::Tx);
  EXPECT_EQ(fd64->frames[0].data.size(), 12u);
  std::string ext_bad = f101;
  ext_bad[35] = 10;  // extension offset inside the header
  EXPECT_THAT(one(object(101, ext_bad)),
              FailsWith("f.blf · BLF: 对象 #1 · 类型 101: FD64 扩展偏移无效"));
  // The object ends at 32 + 40 + 12 = 84, so 250 lies beyond it.
  ext_bad[35] = static_cast<char>(250);
  EXPECT_THAT(one(object(101, ext_bad)),
              FailsWith("f.blf · BLF: 对象 #1 · 类型 101: FD64 扩展区越界"));
  // The extension starts inside the data and leaves 4 of 12 bytes. This is refused, unlike an
  // offset at the very end of the object, which BlfFd64Short reads with zeros.
  ext_bad[35] = 32 + 40 + 4;  // room for 4 payload bytes only
  EXPECT_THAT(one(object(101, ext_bad)),
              FailsWith("f.blf · BLF: 对象 #1 · 类型 101: DLC、有效字节数或载荷不匹配"));
  // In this type the extension offset is at 10, the identifier at 12 and the data starts at 44.
  std::string f104 = std::string(1, '\x01') + std::string(1, '\x09') + std::string(1, '\x0C') +
                     std::string(5, '\0') + le(2, 2) + std::string(2, '\0') + le(0x80000010u, 4) +
                     std::string(28, '\0') + std::string(12, '\x01');
  auto e104 = one(object(104, f104));
  ASSERT_THAT(e104, Succeeds());
  EXPECT_TRUE(e104->frames[0].error);
  EXPECT_TRUE(e104->frames[0].fd);  // more than 8 valid bytes
  EXPECT_TRUE(e104->frames[0].brs);
  EXPECT_EQ(e104->frames[0].key, (Key{1, 0x10, true}));
  std::string e104_ext = f104;
  e104_ext[10] = static_cast<char>(250);  // extension past the end of the object
  EXPECT_THAT(one(object(104, e104_ext)),
              FailsWith("f.blf · BLF: 对象 #1 · 类型 104: FD64 扩展区越界"));
}

// CAN FD 64 objects whose valid-byte count asks for more data than the object holds.
struct Fd64Case {
  // Also becomes the name of the test case through NameFromWhat.
  const char* what;
  // These two must agree before missing bytes are tolerated.
  uint8_t dlc, valid;
  // Data bytes really present after the 40-byte head.
  size_t held;
  bool ext_at_end;  // an extension offset that points at the end of the object
  bool read;        // read with zeros for the missing bytes; otherwise refused
};

class BlfFd64Short : public ::testing::TestWithParam<Fd64Case> {};

// A valid-byte count that fits the DLC but exceeds the data held is read with zeros and noted in a
// mark; a count that contradicts the DLC is refused.
TEST_P(BlfFd64Short, ReadsWhatItHoldsOrIsRefused) {
  const Fd64Case& c = GetParam();
  // Counted from the start of the object: with 48 bytes held it is 32 + 40 + 48 = 120.
  const uint8_t ext = c.ext_at_end ? static_cast<uint8_t>(32 + 40 + c.held) : 0;
  // The plain frame after the short one shows that the reader still finds the next object and
  // doesn't take its bytes as the missing data.
  auto log = read(file(container(object(101, fd64_body(1, 0x222, c.dlc, c.valid, c.held, ext)) +
                                 object(1, can_body(1, 1, 0, "")))));
  if (!c.read) {
    EXPECT_THAT(log, FailsWith("f.blf · BLF: 对象 #1 · 类型 101: DLC、有效字节数或载荷不匹配"));
    return;
  }
  ASSERT_THAT(log, Succeeds());
  ASSERT_EQ(log->frames.size(), 2u);
  const Frame& f = log->frames[0];
  EXPECT_TRUE(f.fd && f.brs);
  std::vector<uint8_t> want(c.valid, 0);
  // For 64 valid and 48 held bytes this gives 48 times 0x77 and then 16 zeros. The min keeps the
  // fill inside the vector should a case hold more than it declares.
  std::fill_n(want.begin(), std::min<size_t>(c.held, c.valid), 0x77);
  EXPECT_EQ(test::bytes_of(f.data), want);
  ASSERT_EQ(log->events.size(), 1u);
  EXPECT_EQ(log->events[0].name, "BLF · 1 个 CAN FD 帧的数据少于其有效字节数，缺少的字节按 0 读入");
  EXPECT_EQ(log->events[0].end, -1);
}

// The last three are refused for their DLC: 15 means 64 bytes, 14 means 48, and 16 is out of
// range.
INSTANTIATE_TEST_SUITE_P(
    Objects, BlfFd64Short,
    ::testing::Values(Fd64Case{"DLC 15 64 valid bytes 48 held", 15, 64, 48, false, true},
                      Fd64Case{"DLC 9 12 valid bytes none held", 9, 12, 0, false, true},
                      Fd64Case{"extension offset at the end", 15, 64, 48, true, true},
                      Fd64Case{"DLC 15 with 48 valid bytes", 15, 48, 32, false, false},
                      Fd64Case{"DLC 14 with 64 valid bytes", 14, 64, 48, false, false},
                      Fd64Case{"DLC 16", 16, 64, 48, false, false}),
    kv::test::NameFromWhat{});

TEST(BlfRead, ShortFd64FramesCountedInOneMark) {
  const std::string shorter = object(101, fd64_body(1, 0x222, 15, 64, 48));
  const std::string whole = object(101, fd64_body(1, 0x223, 15, 64, 64));
  const std::string stats = object(72, std::string(8, '\0'));
  std::string objects;
  // Every fourth of the 40 frames is short, which makes 10, and each frame is followed by one
  // skipped object, which makes 40.
  for (int i = 0; i < 40; ++i) objects += (i % 4 == 0 ? shorter : whole) + stats;
  std::string body;
  for (size_t at = 0; at < objects.size(); at += 300)  // objects run across containers
    body += container(objects.substr(at, 300), at % 600 ? 2 : 0);
  const std::string bytes = file(body);
  // One thread and four threads with small slices must give the same frames and the same two
  // marks. Counts kept per slice have to be added up, or there would be several marks.
  for (const ReadOptions& options :
       {ReadOptions{.threads = 1}, ReadOptions{.threads = 4, .parallel_from = 0, .slice = 64}}) {
    auto log = import_bytes(bytes, "f.blf", {}, options);
    ASSERT_THAT(log, Succeeds());
    EXPECT_EQ(log->frames.size(), 40u);
    ASSERT_EQ(log->events.size(), 2u);
    EXPECT_EQ(log->events[0].name, "BLF · 已跳过 40 个非数据或不支持的对象");
    EXPECT_EQ(log->events[1].name,
              "BLF · 10 个 CAN FD 帧的数据少于其有效字节数，缺少的字节按 0 读入");
  }
  // Short objects of the other types stay refused.
  std::string fd100 = fd_body(1, 1, 15, 64, 1);
  // Keeps the 20-byte head and 48 of the 64 data bytes, the same shortage that type 101 allows.
  EXPECT_THAT(read(file(container(object(100, fd100.substr(0, 20 + 48))))),
              FailsWith("f.blf · BLF: 对象 #1 · 类型 100: DLC、有效字节数或载荷不匹配"));
  std::string e104 = std::string(1, '\x01') + std::string(1, '\x0F') + std::string(1, '\x40') +
                     std::string(41, '\0') + std::string(48, '\x01');
  EXPECT_THAT(read(file(container(object(104, e104)))),
              FailsWith("f.blf · BLF: 对象 #1 · 类型 104: DLC、有效字节数或载荷不匹配"));
}

TEST(BlfRead, FileAndContainerFailures) {
  // An 80-byte container: a 32-byte head and a 48-byte object. It ends at 144 + 80 = 224, the
  // offset in several messages below.
  std::string good = container(object(1, can_body(1, 1, 0, "")));
  // Up to three zero bytes count as padding. A single extra zero therefore fails only on the
  // declared size, while with four the last is taken as the start of a container head, at 224 + 3
  // = 227.
  const std::pair<std::string, std::string> cases[] = {
      {"LOGG" + std::string(10, '\0'), "f.blf · BLF: 文件头截断: failed to fill whole buffer"},
      {"LOGX" + std::string(140, '\0'), "f.blf · BLF: 文件头无效"},
      {"LOGG" + le(71, 4) + std::string(140, '\0'), "f.blf · BLF: 文件头无效"},
      {"LOGG" + le(2u << 20, 4) + std::string(140, '\0'), "f.blf · BLF: 文件头无效"},
      {file(good) + "\x01", "f.blf · BLF: 偏移 224 · 容器头截断: failed to fill whole buffer"},
      {file(good) + std::string(1, '\0'), "f.blf · BLF: 文件大小与头部声明不符"},
      {file(good + std::string(4, '\0')),
       "f.blf · BLF: 偏移 227 · 容器头截断: failed to fill whole buffer"},
      {file(good + std::string(3, '\0') + "XOBJ" + std::string(12, '\0')),
       "f.blf · BLF: 偏移 227: 缺少 LOBJ 标识"},
      {file("LOBJ" + le(16, 2) + le(1, 2) + le(8, 4) + le(10, 4)),
       "f.blf · BLF: 偏移 144: 对象长度无效 8"},
      {file(good.substr(0, 40)), "f.blf · BLF: 偏移 144 · 容器截断: failed to fill whole buffer"},
      {file(container(object(1, can_body(1, 1, 0, "")) + std::string(4, '\0'))),
       "f.blf · BLF: 对象间填充无效"},
      {file(container(object(1, can_body(1, 1, 0, "")) + "XOBJ" + std::string(12, '\0'))),
       "f.blf · BLF: 对象 #2: 缺少 LOBJ 标识"},
      {file(container(object(1, can_body(1, 1, 0, "")).substr(0, 30))),
       "f.blf · BLF: 末尾对象被截断"},
      {file("LOBJ" + le(16, 2) + le(1, 2) + le(20, 4) + le(10, 4) + std::string(4, '\0')),
       "f.blf · BLF: 容器头过短"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_THAT(read(bytes), FailsWith(want));

  std::string c = container(object(1, can_body(1, 1, 0, "")));
  std::string method = c;
  method[16] = 5;
  EXPECT_THAT(read(file(method)), FailsWith("f.blf · BLF: 未知压缩方式 5"));
  std::string stored_len = c;
  // Declares 1 byte unpacked, while 48 are stored.
  stored_len[24] = 1;
  EXPECT_THAT(read(file(stored_len)), FailsWith("f.blf · BLF: 未压缩容器长度不符"));
  std::string huge = c;
  // One byte above the limit. The container is a stored one whose length doesn't match either, so
  // the limit is checked first, before the declared size is relied on.
  huge.replace(24, 4, le((64u << 20) + 1, 4));
  EXPECT_THAT(read(file(huge)), FailsWith("f.blf · BLF: 单个容器解压后超过 64 MiB"));
  std::string z = container(object(1, can_body(1, 1, 0, "")), 2);
  std::string zlen = z;
  // Declares 49 bytes where the stream unpacks to 48.
  zlen[24] = static_cast<char>(zlen[24] + 1);
  EXPECT_THAT(read(file(zlen)), FailsWith("f.blf · BLF: zlib 容器不完整或长度不符"));
  std::string zbad = z;
  // Offset 32 is the first byte of the packed data. The message must differ from the one for a
  // wrong length; its exact text is left open.
  zbad[32] = 0x11;  // not a zlib header
  EXPECT_THAT(read(file(zbad)), FailsWith(AllOf(StartsWith("f.blf · BLF: "),
                                                Ne("f.blf · BLF: zlib 容器不完整或长度不符"))));
  EXPECT_TRUE(read(file(good, false)));  // declared size 0: no size check
  // The same extra zero byte fails above when the header declares a size.
  EXPECT_TRUE(read(file(good, false) + std::string(1, '\0')));
}

TEST(BlfRead, NameAndSignatureChooseTheReader) {
  std::string text(100, 'x');
  // The extension is matched without regard to case and is enough to pick the BLF reader, which
  // then refuses the missing signature.
  EXPECT_THAT(import_bytes(text, "LOG.BLF"), FailsWith("LOG.BLF · BLF: 文件头无效"));
  std::string f = file(container(object(1, can_body(1, 1, 0, ""))));
  // Here the signature wins over an extension that belongs to another format.
  EXPECT_TRUE(import_bytes(f, "looks.asc"));
}

TEST(BlfRead, TextMarkersInsideABlfFileDoNotChangeItsReader) {
  // A BLF file whose bytes happen to hold a TRC or BUSMASTER marker in its first 8 KiB.
  std::string note = object(72, ";$FILEVERSION=1.1 BUSMASTER <Time><Tx/Rx>");
  auto log = import_bytes(file(note + container(object(1, can_body(1, 1, 0, "")))), "x.trc");
  ASSERT_THAT(log, Succeeds());
  EXPECT_EQ(log->frames.size(), 1u);
}

TEST(BlfRead, ProgressCadenceAndCancel) {
  std::string objs;
  for (int i = 0; i < 4096; ++i) objs += object(1, can_body(1, 1, 0, ""));
  // Two containers: 4095 objects, then one.
  std::string f = file(container(objs.substr(0, 4095 * 48)) + container(objs.substr(4095 * 48)));
  test::ProgressLog p;
  ASSERT_TRUE(read(f, p.fn()));
  // Before each of the two top-level objects, at the 4096th inner object, and at the end.
  ASSERT_EQ(p.calls.size(), 4u);
  EXPECT_EQ(p.calls[0].done, 144u);
  // The call comes before the 4096th object is counted, so it reports 4095 frames.
  EXPECT_EQ(p.calls[2].frames, 4095u);
  EXPECT_EQ(p.calls[3].done, f.size());
  test::ProgressLog stop;
  stop.stop_at = 0;
  EXPECT_THAT(read(f, stop.fn()), FailsWith("f.blf · BLF: 已取消导入"));
  test::ProgressLog inner;
  // Aims at the call made from inside a container, so that cancelling is also checked there and
  // not just between top-level objects.
  inner.stop_at = 2;
  EXPECT_THAT(read(f, inner.fn()), FailsWith("f.blf · BLF: 已取消导入"));
}

}  // namespace
}  // namespace kv::formats
