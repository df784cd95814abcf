/*
 * Builds classic PCAP captures of SocketCAN frames in memory and checks the frames the importer
 * returns, or the exact message it fails with. The builder collects records in `body`, bytes()
 * puts the 24-byte file header in front, and read() passes the result to import_bytes under a
 * fixed name. Padded frames come from record(), while raw() takes a frame as given, usually one
 * started by head(). Lengths, flags and byte order are set apart from the payload, so a test can
 * make them disagree with it.
 */
#include "formats/pcap.h"

#include <gtest/gtest.h>

#include "helpers.h"
#include "support/case_name.h"
#include "support/scratch.h"

namespace kv::formats {
namespace {

using test::bytes_of;
using test::FailsWith;
using test::Succeeds;

// Byte i of the value, counted from the lowest, lands at position i or 3 - i. 227 becomes E3 00 00
// 00 in little-endian order and 00 00 00 E3 in big-endian order.
std::string u32(uint32_t v, bool little) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[little ? i : 3 - i] = static_cast<char>(v >> (8 * i) & 0xFF);
  return s;
}

// Set `little` before adding records: each record is encoded with the order in force when it is
// appended, while header() is encoded only when bytes() runs. A later change would leave header
// and records in different orders. `nanos` and `link` affect the header alone.
struct Pcap {
  bool little = true;
  bool nanos = false;
  uint32_t link = 227;
  std::string body;

  std::string header() const {
    uint32_t magic = nanos ? 0xA1B23C4D : 0xA1B2C3D4;
    // The 16 filler bytes stand where the version, time zone, accuracy and snapshot length go.
    // They are nonzero, so a reader that relied on those fields would fail these tests.
    return u32(magic, little) + std::string(16, '\x5A') + u32(link, little);
  }
  // One record; `word` is the SocketCAN identifier word (big-endian in the frame).
  Pcap& record(uint32_t sec, uint32_t frac, uint32_t word, uint8_t len, std::string data = "",
               bool fd = false, uint8_t flags = 0, int cap = -1, int orig = -1) {
    // An 8-byte head plus room for 8 classic or 64 FD data bytes.
    uint32_t size = fd ? 72 : 16;
    // Pads or cuts the data to the frame's size. `len` is written as passed and not derived from
    // the data, so a length byte of 9 can sit in a frame with room for 8.
    data.resize(size - 8, '\0');
    std::string frame = u32(word, false) + std::string(1, static_cast<char>(len)) +
                        std::string(1, static_cast<char>(flags)) + std::string(2, '\0') + data;
    // A negative `cap` means the real frame size, and a negative `orig` means the same as `cap`.
    // Both change only the length fields; the frame is appended whole, so cap = 24 announces 8
    // bytes more than a classic frame has.
    uint32_t c = cap < 0 ? size : static_cast<uint32_t>(cap);
    uint32_t o = orig < 0 ? c : static_cast<uint32_t>(orig);
    body += u32(sec, little) + u32(frac, little) + u32(c, little) + u32(o, little) + frame;
    return *this;
  }
  // One record holding exactly `frame` (scapy writes the head and the payload alone).
  Pcap& raw(uint32_t sec, const std::string& frame) {
    // Both length fields follow the frame's real size, so a mismatch can come only from the length
    // byte inside the frame.
    auto n = static_cast<uint32_t>(frame.size());
    body += u32(sec, little) + u32(0, little) + u32(n, little) + u32(n, little) + frame;
    return *this;
  }
  std::string bytes() const { return header() + body; }
};

// The 8-byte head of a SocketCAN frame: identifier word, length, FD flags, two reserved bytes.
std::string head(uint32_t word, uint8_t len, uint8_t flags = 0) {
  // In the flags byte 0x01 is BRS and 0x04 is FDF, so 0x05 sets both. The identifier word is
  // big-endian whatever order the capture's own fields use.
  return u32(word, false) + std::string(1, static_cast<char>(len)) +
         std::string(1, static_cast<char>(flags)) + std::string(2, '\0');
}

Result<Log> read(const std::string& bytes, const Progress& p = {}) {
  return import_bytes(bytes, "c.pcap", p);
}

// The top bits of the identifier word select the kind: 0x80000000 extended, 0x40000000 remote,
// 0x20000000 error. The expected ids are what remains without them.
TEST(PcapRead, FramesFromBothByteOrders) {
  for (bool little : {true, false}) {
    Pcap p;
    p.little = little;
    p.record(10, 5, 0x80000123, 2, "\x01\x02")
        .record(12, 0, 0x123, 0)
        .record(11, 0, 0x20000004, 0)
        .record(13, 0, 0x40000010, 4)
        .record(14, 0, 0x300, 12, std::string(12, '\x09'), true, 0x01)
        .record(15, 0, 0x301, 8, "", true, 0x00)
        .record(16, 0, 0x302, 8, "", false, 0x01);
    auto log = read(p.bytes());
    ASSERT_THAT(log, Succeeds());
    const auto& f = log->frames;
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[0].key, (Key{1, 0x123, true}));
    EXPECT_EQ(f[0].us, 0u);
    EXPECT_EQ(f[0].original(), 10'000'005u);
    EXPECT_EQ(f[0].dir, Dir::Unknown);
    EXPECT_EQ(bytes_of(f[0].data), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(f[1].key, (Key{1, 0x123, false}));
    // Times count from the first record: 12'000'000 - 10'000'005 = 1'999'995, while original()
    // keeps the capture's absolute time.
    EXPECT_EQ(f[1].us, 1'999'995u);
    EXPECT_TRUE(f[2].error);
    EXPECT_EQ(f[2].key.id, 4u);
    EXPECT_EQ(f[3].remote(), uint8_t{4});
    // The 4 in a remote frame's length byte is a requested DLC; the padding behind it must not
    // turn into data.
    EXPECT_TRUE(f[3].data.empty());
    EXPECT_TRUE(f[4].fd && f[4].brs);
    // Eight bytes with no flags still read as FD, because the record is 72 bytes long.
    EXPECT_TRUE(f[5].fd && !f[5].brs);
    EXPECT_FALSE(f[6].brs);
    // The record at 11 s follows the one at 12 s. That is allowed as long as no record is earlier
    // than the first.
    EXPECT_TRUE(log->out_of_order);
    ASSERT_EQ(log->events.size(), 1u);
    EXPECT_EQ(log->events[0].name,
              "PCAP SocketCAN 不携带通道名称及收发方向；导入到 CAN 1，方向未知");
    EXPECT_EQ(f[0].source, "c.pcap");
  }
}

// Nanoseconds are cut to microseconds, not rounded: 999'999'999 gives 999'999, where rounding
// would reach the next second. A fraction of a full second is refused in either unit.
TEST(PcapRead, NanosecondFractions) {
  Pcap p;
  p.nanos = true;
  p.record(1, 999'999'999, 1, 0);
  auto log = read(p.bytes());
  ASSERT_TRUE(log);
  EXPECT_EQ(log->frames[0].original(), 1'999'999u);
  Pcap bad;
  bad.nanos = true;
  bad.record(1, 1'000'000'000, 1, 0);
  EXPECT_THAT(read(bad.bytes()), FailsWith("PCAP 时间戳无效"));
  Pcap us;
  us.record(1, 1'000'000, 1, 0);
  EXPECT_THAT(read(us.bytes()), FailsWith("PCAP 时间戳无效"));
}

// A bare 24-byte header is a valid capture, and the mark about channels and directions is added
// even without frames.
TEST(PcapRead, EmptyCaptureIsALogWithItsMark) {
  auto log = read(Pcap{}.bytes());
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->frames.empty());
  EXPECT_EQ(log->events.size(), 1u);
}

TEST(PcapRead, Failures) {
  // Starts from a valid empty capture and applies one change, so the expected message belongs to
  // that change.
  auto with = [](auto change) {
    Pcap p;
    change(p);
    return read(p.bytes());
  };
  const std::string link = "仅支持 LINKTYPE_CAN_SOCKETCAN (227) 的经典 PCAP；PCAPNG 请先转换";
  EXPECT_THAT(with([](Pcap& p) { p.link = 1; }), FailsWith(link));
  Pcap swapped;
  std::string h = swapped.bytes();
  // The link type sits at offset 20, after the magic and 16 more bytes. Its order must match the
  // magic's: read as little-endian, 00 00 00 E3 is not 227.
  h.replace(20, 4, u32(227, false));
  EXPECT_THAT(read(h), FailsWith(link));
  // Captured length 16 against an original 20 marks a frame cut short when it was recorded, which
  // is refused although 16 alone would be fine.
  EXPECT_THAT(with([](Pcap& p) { p.record(1, 0, 1, 0, "", false, 0, 16, 20); }),
              FailsWith("PCAP CAN 帧长度无效或已截断"));
  // Only 16 bytes follow the announced 24, yet the length is what gets reported, not the shortage
  // of bytes.
  EXPECT_THAT(with([](Pcap& p) { p.record(1, 0, 1, 0, "", false, 0, 24); }),
              FailsWith("PCAP CAN 帧长度无效或已截断"));
  EXPECT_THAT(with([](Pcap& p) { p.record(1, 0, 1, 9); }), FailsWith("PCAP DLC 无效"));
  // Ten is within 64 but is not a CAN FD payload size, hence a different message from the one for
  // 65.
  EXPECT_THAT(with([](Pcap& p) { p.record(1, 0, 1, 10, "", true); }),
              FailsWith("CAN 数据长度非法"));
  EXPECT_THAT(with([](Pcap& p) { p.record(1, 0, 1, 65, "", true); }), FailsWith("PCAP DLC 无效"));
  EXPECT_THAT(with([](Pcap& p) { p.record(1, 0, 0x40000001, 4, "", true); }),
              FailsWith("远程帧只能用于经典 CAN，DLC 为 0–8 且不可带数据"));
  EXPECT_THAT(with([](Pcap& p) { p.record(10, 0, 1, 0).record(9, 0, 1, 0); }),
              FailsWith("PCAP 时间早于首帧"));
  // The three short reads end inside the file header, inside a record head (5 of its 16 bytes) and
  // one byte before the end of the frame.
  EXPECT_THAT(read(Pcap{}.bytes().substr(0, 20)), FailsWith("failed to fill whole buffer"));
  Pcap one;
  one.record(1, 0, 1, 0);
  std::string b = one.bytes();
  EXPECT_THAT(read(b.substr(0, 24 + 5)), FailsWith("failed to fill whole buffer"));
  EXPECT_THAT(read(b.substr(0, b.size() - 1)), FailsWith("failed to fill whole buffer"));
}

// `frame` holds the head and payload without padding; the other members are what the reader must
// make of it.
struct UnpaddedCase {
  const char* what;
  std::string frame;
  Key key;
  bool fd, brs, error;
  std::optional<uint8_t> remote;
  std::vector<uint8_t> data;
};

class PcapUnpadded : public ::testing::TestWithParam<UnpaddedCase> {};

// Runs each frame in both byte orders. Only the capture's own fields change, the frame bytes stay
// the same, so the expected values hold for both.
TEST_P(PcapUnpadded, ReadsLikeThePaddedRecord) {
  const UnpaddedCase& c = GetParam();
  for (bool little : {true, false}) {
    Pcap p;
    p.little = little;
    p.raw(7, c.frame);
    auto log = read(p.bytes());
    ASSERT_THAT(log, Succeeds());
    ASSERT_EQ(log->frames.size(), 1u);
    const Frame& f = log->frames[0];
    EXPECT_EQ(f.key, c.key);
    EXPECT_EQ(f.fd, c.fd);
    EXPECT_EQ(f.brs, c.brs);
    EXPECT_EQ(f.error, c.error);
    EXPECT_EQ(f.remote(), c.remote);
    EXPECT_EQ(bytes_of(f.data), c.data);
    EXPECT_EQ(f.original(), 7'000'000u);
  }
}

// Without padding, an FD frame of eight bytes makes a 16-byte record, the same size as a padded
// classic one. Flags 0x04 and 0x05 make it FD there, whereas 0x01 alone changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Scapy, PcapUnpadded,
    ::testing::Values(UnpaddedCase{"classic two bytes",
                                   head(0x123, 2) + "\x01\x02",
                                   {1, 0x123, false},
                                   false,
                                   false,
                                   false,
                                   std::nullopt,
                                   {1, 2}},
                      UnpaddedCase{"classic empty",
                                   head(0x80000123, 0),
                                   {1, 0x123, true},
                                   false,
                                   false,
                                   false,
                                   std::nullopt,
                                   {}},
                      UnpaddedCase{"remote with DLC 4 and no bytes",
                                   head(0x40000010, 4),
                                   {1, 0x10, false},
                                   false,
                                   false,
                                   false,
                                   uint8_t{4},
                                   {}},
                      UnpaddedCase{"error frame",
                                   head(0x20000004, 3) + std::string(3, '\x07'),
                                   {1, 4, false},
                                   false,
                                   false,
                                   true,
                                   std::nullopt,
                                   {7, 7, 7}},
                      UnpaddedCase{"FD by its length",
                                   head(0x300, 12, 0x05) + std::string(12, '\x09'),
                                   {1, 0x300, false},
                                   true,
                                   true,
                                   false,
                                   std::nullopt,
                                   std::vector<uint8_t>(12, 9)},
                      UnpaddedCase{"short FD by its FDF flag",
                                   head(0x301, 1, 0x04) + "\xAA",
                                   {1, 0x301, false},
                                   true,
                                   false,
                                   false,
                                   std::nullopt,
                                   {0xAA}},
                      UnpaddedCase{"eight FD bytes by the FDF flag with BRS",
                                   head(0x303, 8, 0x05) + std::string(8, '\x55'),
                                   {1, 0x303, false},
                                   true,
                                   true,
                                   false,
                                   std::nullopt,
                                   std::vector<uint8_t>(8, 0x55)},
                      UnpaddedCase{"eight FD bytes by the FDF flag without BRS",
                                   head(0x80000304, 8, 0x04) + std::string(8, '\x55'),
                                   {1, 0x304, true},
                                   true,
                                   false,
                                   false,
                                   std::nullopt,
                                   std::vector<uint8_t>(8, 0x55)},
                      UnpaddedCase{"short classic ignores BRS",
                                   head(0x302, 1, 0x01) + "\xAA",
                                   {1, 0x302, false},
                                   false,
                                   false,
                                   false,
                                   std::nullopt,
                                   {0xAA}}),
    kv::test::NameFromWhat{});

// Several of these values, such as 0x0C (8 + 4) and 0x14 (16 + 4), contain the FDF bit and must
// still read as classic, so testing that bit alone is not enough for a 16-byte record. The second
// record has 0x05 but a length byte of 7: 8 + 7 is not 16, so it can only be padded.
TEST(PcapRead, SixteenByteRecordsWithoutTheFdFlagsStayClassic) {
  // Byte 5 as a Linux capture leaves it (0), or holding a classic DLC of 9 to 15, or the flags
  // without FDF; and a padded frame of fewer than eight bytes, whatever byte 5 holds.
  for (uint8_t flags : {0x00, 0x01, 0x02, 0x09, 0x0C, 0x0D, 0x0F, 0x14, 0x84}) {
    Pcap p;
    p.record(1, 0, 0x123, 8, std::string(8, '\x01'), false, flags)
        .record(2, 0, 0x124, 7, std::string(7, '\x02'), false, 0x05);
    auto log = read(p.bytes());
    ASSERT_THAT(log, Succeeds()) << int{flags};
    for (const Frame& f : log->frames) EXPECT_FALSE(f.fd || f.brs) << int{flags};
  }
}

TEST(PcapRead, PcapngIsRefusedNamingTheFile) {
  // Its section header block: type, length, byte-order magic, version 1.0, section length -1.
  auto section = [](bool little) {
    // The block is 4 + 4 + 4 + 4 + 8 + 4 = 28 bytes, with its length at both ends. The version
    // needs an explicit count of 4, since its literal contains zero bytes that would otherwise end
    // the string.
    return u32(0x0A0D0D0A, little) + u32(28, little) + u32(0x1A2B3C4D, little) +
           std::string(little ? "\x01\x00\x00\x00" : "\x00\x01\x00\x00", 4) +
           std::string(8, '\xFF') + u32(28, little);
  };
  // The content decides, not the extension or the log-like text behind the block. The message
  // starts with the name exactly as passed in, directory included.
  for (bool little : {true, false})
    for (std::string name : {"cap.pcapng", "cap.pcap", "cap.trc", "cap.blf", "dir/cap.asc"})
      EXPECT_THAT(import_bytes(section(little) + ";$FILEVERSION=1.1 BUSMASTER LOGG", name),
                  FailsWith(name + " · 不支持 pcapng 格式，请另存为 pcap"));
  kv::test::ScratchDir scratch;
  const std::string path = scratch.write("cap.pcap", section(true));
  EXPECT_THAT(import_file(path), FailsWith(path + " · 不支持 pcapng 格式，请另存为 pcap"));
}

// An unpadded record must be exactly 8 bytes plus its length byte: 10 bytes do not fit a length of
// 3 (11) or of 1 (9). A remote frame may have a DLC but no bytes.
TEST(PcapRead, UnpaddedRecordsThatStayRefused) {
  const std::pair<const char*, std::string> cases[] = {
      {"length byte beyond the record", head(0x123, 3) + "\x01\x02"},
      {"length byte short of the record", head(0x123, 1) + "\x01\x02"},
      {"record shorter than the head", std::string(5, '\0')},
      {"remote request with bytes", head(0x40000010, 1) + "\x01"},
  };
  for (const auto& [what, frame] : cases) {
    Pcap p;
    p.raw(1, frame);
    EXPECT_THAT(read(p.bytes()), FailsWith("PCAP CAN 帧长度无效或已截断")) << what;
  }
  Pcap big;
  // 8 + 65 = 73 bytes is one more than the largest frame, so the record length is refused here,
  // whereas a length byte of 65 in a padded record fails as a DLC.
  big.raw(1, head(0x123, 65) + std::string(65, '\0'));
  EXPECT_THAT(read(big.bytes()), FailsWith("PCAP CAN 帧长度无效或已截断"));
}

// The callback points back into its ProgressLog, which therefore has to outlive the read.
TEST(PcapRead, ProgressBeforeEveryRecord) {
  Pcap p;
  p.record(1, 0, 1, 0).record(2, 0, 1, 0).record(3, 0, 1, 0);
  test::ProgressLog log;
  ASSERT_TRUE(read(p.bytes(), log.fn()));
  ASSERT_EQ(log.calls.size(), 3u);
  EXPECT_EQ(log.calls[0].done, 24u);
  // The first record took 32 bytes, a 16-byte record head and a 16-byte frame.
  EXPECT_EQ(log.calls[1].done, 24u + 32);
  test::ProgressLog stop;
  // The first call is answered with true and the second with false, so the import is cancelled
  // before the second record and fails, returning no partial log.
  stop.stop_at = 1;
  EXPECT_THAT(read(p.bytes(), stop.fn()), FailsWith("已取消导入"));
}

}  // namespace
}  // namespace kv::formats
