/*
 * Checks both directions of ISO-TP: payloads are decoded into messages, and requests are built
 * into frames. Decoding goes through feed, which passes one payload and its time in microseconds
 * to decode_isotp and turns the outcome into text. The Reassembly object carries the partial
 * message from call to call, so the frames of a test must be fed in order into the same object. A
 * completed message or an error returns it to its default state, which the tests compare against.
 * The building tests use a Link for frame length, padding and timing, and check the bytes and how
 * much of the request each frame carried.
 */
#include "protocols/diagnostics/isotp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"

namespace kv::diagnostics {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const Payload& p) { return {p.begin(), p.end()}; }

// The outcome of one decode as text: "msg <hex>", "none" or "error <text>".
std::string feed(Reassembly& r, const Bytes& payload, uint64_t us) {
  auto out = decode_isotp(r, payload, us);
  // The result has two layers: an error, or an optional that is empty while no message is
  // complete. The error has to be ruled out before the inner layer is read.
  if (!out) return "error " + out.error().joined();
  if (!*out) return "none";
  std::string s = "msg";
  // Bytes are printed in decimal, so 0x22 shows up as 34 in the expected texts.
  for (uint8_t b : **out) s += " " + std::to_string(b);
  return s;
}

// The default fill is not zero, so padding that slipped into a message would be visible. A len
// shorter than head would cut head off.
Bytes with_length(Bytes head, size_t len, uint8_t fill = 0xAA) {
  head.resize(len, fill);
  return head;
}

struct SingleCase {
  const char* what;
  Bytes payload;
  std::string want;
};

class SingleFrames : public ::testing::TestWithParam<SingleCase> {};

TEST_P(SingleFrames, DecodeOnIdle) {
  Reassembly r;
  EXPECT_EQ(feed(r, GetParam().payload, 0), GetParam().want);
  // Whatever a single payload led to, a message, an error or nothing, no partial state may stay
  // behind.
  EXPECT_TRUE(r == Reassembly{});
}

// The length limits follow from the room in each frame. In 12 bytes the escape form has two header
// bytes and room for 10, so an announced 11 is refused. A first frame is refused when its message
// would not need a second one: 7 bytes fit a classic single frame, and 62 bytes all fit in the
// 64-byte frame itself. Nine bytes is not a CAN FD frame length.
INSTANTIATE_TEST_SUITE_P(
    Table, SingleFrames,
    ::testing::Values(
        SingleCase{"classic single frame, padding ignored",
                   {0x03, 0x22, 0xF1, 0x90, 0, 0, 0, 0},
                   "msg 34 241 144"},
        SingleCase{"unpadded single frame", {0x02, 0x3E, 0x00}, "msg 62 0"},
        SingleCase{"FD frame without escape", with_length({0x05, 1, 2, 3, 4, 5}, 12),
                   "error CAN FD 长单帧需要转义长度"},
        SingleCase{"FD escape form", with_length({0x00, 0x05, 1, 2, 3, 4, 5}, 12), "msg 1 2 3 4 5"},
        SingleCase{"FD escape longer than frame", with_length({0x00, 0x0B}, 12),
                   "error ISO-TP 单帧长度无效"},
        SingleCase{
            "classic frame beginning 00", {0, 1, 2, 3, 4, 5, 6, 7}, "error ISO-TP 单帧长度无效"},
        SingleCase{
            "seven bytes beginning 07", {0x07, 1, 2, 3, 4, 5, 6}, "error ISO-TP 单帧长度无效"},
        SingleCase{"empty payload", {}, "error ISO-TP 帧长度无效"},
        SingleCase{"nine bytes", with_length({0x01, 0x10}, 9), "error ISO-TP 帧长度无效"},
        SingleCase{"type 4", {0x40, 0, 0}, "error ISO-TP 类型无效"},
        SingleCase{"first frame of 7 bytes",
                   {0x10, 0x07, 1, 2, 3, 4, 5, 6},
                   "error ISO-TP 首帧长度无效，仅支持 12 位消息长度"},
        SingleCase{"32-bit escape form",
                   {0x10, 0x00, 0, 0, 0x10, 0, 1, 2},
                   "error ISO-TP 首帧长度无效，仅支持 12 位消息长度"},
        SingleCase{"short first frame", {0x10, 0x08, 1, 2, 3}, "error ISO-TP 首帧至少 8 字节"},
        SingleCase{"64-byte first frame announcing 62", with_length({0x10, 62}, 64),
                   "error ISO-TP 首帧长度无效，仅支持 12 位消息长度"},
        SingleCase{"consecutive frame on idle", {0x21, 1, 2}, "error ISO-TP 连续帧无首帧或已超时"},
        SingleCase{"short flow control", {0x30, 0x00}, "error ISO-TP 流控帧截断"},
        SingleCase{"flow control", {0x30, 0x00, 0x0A}, "none"}),
    test::NameFromWhat{});

TEST(Reassembly, SmallestClassicFirstFrameThenOneConsecutive) {
  Reassembly r;
  EXPECT_EQ(feed(r, {0x10, 0x08, 1, 2, 3, 4, 5, 6}, 100), "none");
  // The length comes from the low half of the first byte and the whole second byte, here 8. Six
  // bytes arrived with this frame, so two are still due, and consecutive frames count from 1.
  EXPECT_EQ(r.expected, 8u);
  EXPECT_EQ(r.first_len, 8u);
  EXPECT_EQ(r.next_seq, 1);
  EXPECT_EQ(r.last_us, 100u);
  // The last consecutive frame may be short (down to what it carries) or padded.
  EXPECT_EQ(feed(r, {0x21, 7, 8, 0xCC, 0xCC}, 200), "msg 1 2 3 4 5 6 7 8");
  EXPECT_TRUE(r == Reassembly{});
}

TEST(Reassembly, LargestFdFirstFrameNeedsLengthAboveItsData) {
  Reassembly r;
  // A 64-byte first frame has room for 62 data bytes, so 63 is the smallest length it can
  // announce. One byte is left for the consecutive frame.
  EXPECT_EQ(feed(r, with_length({0x10, 63}, 64), 0), "none");
  EXPECT_EQ(
      feed(r, {0x21, 0xAB}, 0), "msg " + [] {
        std::string s;
        // 170 is the decimal form of the 0xAA fill, once for each of the 62 bytes, and 171 is the
        // 0xAB that follows.
        for (int i = 0; i < 62; ++i) s += (i ? " " : "") + std::string("170");
        return s + " 171";
      }());
}

struct GapCase {
  const char* what;
  uint64_t first_us;
  uint64_t next_us;
  bool accepted;
};

class ConsecutiveWindow : public ::testing::TestWithParam<GapCase> {};

TEST_P(ConsecutiveWindow, IsInclusiveAndRefusesEarlierFrames) {
  const GapCase& c = GetParam();
  Reassembly r;
  // 14 bytes are announced, and the two frames bring 6 + 7 = 13. The message stays one byte short,
  // so an accepted frame can be seen in the buffer instead of completing the message.
  ASSERT_EQ(feed(r, {0x10, 0x0E, 1, 2, 3, 4, 5, 6}, c.first_us), "none");
  const std::string got = feed(r, {0x21, 7, 8, 9, 10, 11, 12, 13}, c.next_us);
  if (c.accepted) {
    EXPECT_EQ(got, "none");
    EXPECT_EQ(r.buffer.size(), 13u);
  } else {
    EXPECT_EQ(got, "error ISO-TP 连续帧无首帧或已超时");
    EXPECT_TRUE(r == Reassembly{});
  }
}

// The limit is a gap of exactly 1,000,000 microseconds, which still counts as in time. The times
// are unsigned, so for a frame dated earlier a plain subtraction would wrap to a huge gap.
INSTANTIATE_TEST_SUITE_P(Table, ConsecutiveWindow,
                         ::testing::Values(GapCase{"same time", 5'000, 5'000, true},
                                           GapCase{"exactly one second", 5'000, 1'005'000, true},
                                           GapCase{"one microsecond late", 5'000, 1'005'001, false},
                                           GapCase{"dated before", 5'000, 4'999, false}),
                         test::NameFromWhat{});

TEST(Reassembly, SequenceWrapsFrom15To0) {
  Reassembly r;
  // 6 + 16 * 7 + 1 bytes: consecutive frames 1..15, 0, 1.
  const size_t total = 6 + 16 * 7 + 1;
  ASSERT_EQ(feed(r, {0x10, static_cast<uint8_t>(total), 0, 0, 0, 0, 0, 0}, 0), "none");
  for (int k = 1; k <= 16; ++k)
    ASSERT_EQ(feed(r, {static_cast<uint8_t>(0x20 | (k % 16)), 1, 1, 1, 1, 1, 1, 1}, 0), "none")
        << k;
  EXPECT_EQ(r.next_seq, 1);
  EXPECT_EQ(feed(r, {0x21, 9}, 0).substr(0, 3), "msg");
}

TEST(Reassembly, ErrorsDropThePartialMessage) {
  struct Case {
    Bytes frame;
    std::string want;
  };
  // Each frame meets a message of 20 bytes with 6 received and number 1 due. Four bytes are too
  // short while 14 are missing, and 12 bytes are longer than the 8-byte first frame. Bytes(10,
  // 0x21) means ten copies of 0x21, refused for its length before its number matters.
  for (const Case& c :
       {Case{{0x22, 1, 2, 3, 4, 5, 6, 7}, "error ISO-TP 连续帧序号不符"},
        Case{{0x21, 1, 2, 3}, "error ISO-TP 连续帧截断或超过首帧长度"},
        Case{with_length({0x21}, 12), "error ISO-TP 连续帧截断或超过首帧长度"},
        Case{{0x40}, "error ISO-TP 类型无效"}, Case{{0x31}, "error ISO-TP 流控帧截断"},
        Case{Bytes(10, 0x21), "error ISO-TP 帧长度无效"}}) {
    Reassembly r;
    ASSERT_EQ(feed(r, {0x10, 0x14, 1, 2, 3, 4, 5, 6}, 0), "none");
    EXPECT_EQ(feed(r, c.frame, 1), c.want);
    EXPECT_TRUE(r == Reassembly{}) << c.want;
    // The next message starts cleanly.
    EXPECT_EQ(feed(r, {0x01, 0x7E}, 2), "msg 126");
  }
}

TEST(Reassembly, NewFirstFrameOrSingleFrameRestartsWithoutError) {
  Reassembly r;
  ASSERT_EQ(feed(r, {0x10, 0x14, 1, 2, 3, 4, 5, 6}, 0), "none");
  // The new first frame discards the 6 bytes collected so far along with the old length of 20.
  // Nothing reports the abandoned message.
  EXPECT_EQ(feed(r, {0x10, 0x09, 9, 9, 9, 9, 9, 9}, 1), "none");
  EXPECT_EQ(r.expected, 9u);
  EXPECT_EQ(r.buffer, Bytes(6, 9));
  EXPECT_EQ(feed(r, {0x02, 5, 6}, 2), "msg 5 6");
  EXPECT_TRUE(r == Reassembly{});
}

TEST(Reassembly, FlowControlLeavesMessageInProgress) {
  Reassembly r;
  ASSERT_EQ(feed(r, {0x10, 0x0A, 1, 2, 3, 4, 5, 6}, 0), "none");
  const Reassembly before = r;
  EXPECT_EQ(feed(r, {0x30, 0x00, 0x00}, 1), "none");
  EXPECT_EQ(feed(r, {0x32, 0x00, 0x00, 0, 0, 0, 0, 0}, 1), "none");
  // The whole state is compared, including the time of the last frame, so flow control doesn't
  // extend the window for the next consecutive frame.
  EXPECT_TRUE(r == before);
  EXPECT_EQ(feed(r, {0x21, 7, 8, 9, 10}, 2), "msg 1 2 3 4 5 6 7 8 9 10");
}

TEST(Stmin, EncodeAndDecode) {
  struct Enc {
    uint32_t us;
    int byte;  // -1: refused
  };
  // Whole milliseconds up to 127 are their own byte value, and whole hundreds of microseconds from
  // 100 to 900 become 0xF1 to 0xF9. 950 and 1500 fit neither scale, and 50 and 128,000 lie outside
  // both.
  for (const Enc& c :
       {Enc{0, 0x00}, Enc{100, 0xF1}, Enc{900, 0xF9}, Enc{1000, 0x01}, Enc{127'000, 0x7F},
        Enc{950, -1}, Enc{1'500, -1}, Enc{128'000, -1}, Enc{50, -1}}) {
    auto b = encode_stmin(c.us);
    if (c.byte < 0) {
      ASSERT_FALSE(b) << c.us;
      EXPECT_EQ(b.error().joined(), "STmin 须为 0–127 整毫秒或 100–900 整百微秒");
    } else {
      ASSERT_TRUE(b) << c.us;
      EXPECT_EQ(*b, c.byte) << c.us;
    }
  }
  EXPECT_EQ(decode_stmin(0x00).value(), 0u);
  EXPECT_EQ(decode_stmin(0x7F).value(), 127'000u);
  EXPECT_EQ(decode_stmin(0xF1).value(), 100u);
  EXPECT_EQ(decode_stmin(0xF9).value(), 900u);
  // These are the outer values of the two reserved ranges, 0x80 to 0xF0 and 0xFA to 0xFF. The
  // conversion to int makes a failure print a number rather than a character.
  for (uint8_t reserved : {0x80, 0xF0, 0xFA, 0xFF})
    EXPECT_EQ(decode_stmin(reserved).error().joined(), "ISO-TP STmin 保留值") << int{reserved};
}

TEST(PadFrame, ToTheNextLengthOrTheFixedLength) {
  Link classic;
  Payload fc{0x30, 0x00, 0x0A};
  // A default link fills up to 8 bytes with zeros.
  pad_frame(classic, fc);
  EXPECT_EQ(bytes(fc), (Bytes{0x30, 0x00, 0x0A, 0, 0, 0, 0, 0}));

  Link fixed12;
  fixed12.fd = true;
  fixed12.tx_dl = 12;
  // With a fixed length even a 3-byte frame grows to tx_dl. Without it, padding stops at the next
  // CAN FD length, so 13 bytes become 16, and a full 64-byte frame is left unchanged.
  fixed12.fixed_dl = true;
  fixed12.padding = 0xCC;
  Payload fc12{0x30, 0x00, 0x0A};
  pad_frame(fixed12, fc12);
  EXPECT_EQ(bytes(fc12),
            (Bytes{0x30, 0x00, 0x0A, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}));

  Link fd;
  fd.fd = true;
  fd.tx_dl = 64;
  Payload thirteen;
  thirteen.resize(13, 1);
  pad_frame(fd, thirteen);
  EXPECT_EQ(thirteen.size(), 16u);
  Payload full;
  full.resize(64, 1);
  pad_frame(fd, full);
  EXPECT_EQ(full.size(), 64u);
}

DiagRequest request_of(size_t len, uint64_t tx_dl = 8, bool fixed = false) {
  DiagRequest r;
  r.tx = {1, 0x7E0, false};
  r.rx = {1, 0x7E8, false};
  // The data counts up from 1, so a byte's value shows its position in the request. It wraps to 0
  // at the 256th byte.
  for (size_t i = 0; i < len; ++i) r.data.push_back(static_cast<uint8_t>(i + 1));
  r.timeout_ms = 1000;
  r.link.tx_dl = tx_dl;
  r.link.fd = tx_dl > 8;
  r.link.fixed_dl = fixed;
  return r;
}

struct BuildCase {
  const char* what;
  size_t len;
  uint64_t tx_dl;
  bool fixed;
  Bytes head;  // the first bytes of the built frame
  size_t frame_len;
  size_t carried;
};

class FirstFrames : public ::testing::TestWithParam<BuildCase> {};

TEST_P(FirstFrames, PciLengthAndCarriedBytes) {
  const BuildCase& c = GetParam();
  auto [frame, carried] = first_frame(request_of(c.len, c.tx_dl, c.fixed));
  EXPECT_EQ(frame.size(), c.frame_len);
  EXPECT_EQ(carried, c.carried);
  // Only the listed prefix is compared, so head must not be longer than the built frame.
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + c.head.size()), c.head);
}

// A request that fits is sent as a single frame, otherwise as a first frame. On FD, 8 bytes plus
// the two-byte escape header make 10, padded to 12. 62 bytes fill a 64-byte frame exactly, and 63
// need a first frame carrying 62. The largest length, 4095, is 0xFFF and gives 0x1F 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Table, FirstFrames,
    ::testing::Values(
        BuildCase{"classic 3 bytes", 3, 8, false, {0x03, 1, 2, 3, 0}, 8, 3},
        BuildCase{"classic 7 bytes", 7, 8, false, {0x07, 1, 2, 3, 4, 5, 6, 7}, 8, 7},
        BuildCase{"classic 8 bytes", 8, 8, false, {0x10, 0x08, 1, 2}, 8, 6},
        BuildCase{"classic 4095 bytes", 4095, 8, false, {0x1F, 0xFF, 1}, 8, 6},
        BuildCase{"FD 7 bytes", 7, 64, false, {0x07, 1}, 8, 7},
        BuildCase{"FD 8 bytes escape", 8, 64, false, {0x00, 0x08, 1}, 12, 8},
        BuildCase{"FD 62 bytes escape", 62, 64, false, {0x00, 62, 1}, 64, 62},
        BuildCase{"FD 63 bytes first frame", 63, 64, false, {0x10, 63, 1}, 64, 62},
        BuildCase{"fixed FD short request escapes", 3, 12, true, {0x00, 0x03, 1}, 12, 3},
        BuildCase{"fixed FD 11 bytes first frame", 11, 12, true, {0x10, 11, 1}, 12, 10}),
    test::NameFromWhat{});

TEST(BuildFrames, ConsecutiveFramesCoverTheRestAndFlowControlIsPadded) {
  const DiagRequest r = request_of(20);
  // The offset 6 is what a classic first frame has already carried. Each call returns the offset
  // for the next one, so 20 bytes go 6, 13, 20.
  auto [cf1, off1] = consecutive_frame(r.link, r.data, 6, 1);
  EXPECT_EQ(bytes(cf1), (Bytes{0x21, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(off1, 13u);
  auto [cf2, off2] = consecutive_frame(r.link, r.data, off1, 2);
  EXPECT_EQ(bytes(cf2), (Bytes{0x22, 14, 15, 16, 17, 18, 19, 20}));
  EXPECT_EQ(off2, 20u);

  Link link;
  link.block_size = 2;
  link.stmin_us = 300;
  link.padding = 0x55;
  // Block size and STmin follow the 0x30 byte, with 300 microseconds encoded as 0xF3.
  EXPECT_EQ(bytes(flow_control_frame(link).value()),
            (Bytes{0x30, 2, 0xF3, 0x55, 0x55, 0x55, 0x55, 0x55}));
  // 301 is not a whole hundred, so building the frame fails with the STmin error instead of
  // rounding.
  link.stmin_us = 301;
  EXPECT_EQ(flow_control_frame(link).error().joined(),
            "STmin 须为 0–127 整毫秒或 100–900 整百微秒");
}

}  // namespace
}  // namespace kv::diagnostics
