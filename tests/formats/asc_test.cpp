/*
 * Checks the text log format in both directions: lines in ASC and candump form become frames and
 * marks, and logs are written back as ASC text. The first tests give single lines to
 * read_text_line; the import tests run whole texts, where blank lines, comments, event lines and
 * pending notes act across lines. The export tests compare the written text exactly, including the
 * comment lines that keep what a frame line cannot hold: original time, source name and the
 * details of error frames. The last tests close the circle by importing what was exported and
 * comparing frames and marks.
 */
#include "formats/asc.h"

#include <gtest/gtest.h>

#include "formats/base64.h"
#include "formats/demo_log.h"
#include "formats/line_reader.h"
#include "helpers.h"
#include "support/case_name.h"
#include "support/same_text.h"

namespace kv::formats {
namespace {

using test::bytes_of;
using test::FailsWith;
using test::frame;
using test::import_text;
using test::Succeeds;
using ::testing::StartsWith;

// Each call begins without a capture start, so a candump line becomes its own origin and gets time
// 0, while its absolute stamp remains in original(). Failures from here carry no file name or line
// number; the import adds those.
Result<Frame> line(std::string_view text, uint64_t latest = 0) {
  std::optional<uint64_t> start;
  return read_text_line(text, start, latest, SharedText("t.asc"));
}

// Times are seconds in the text and microseconds in the frame, so 0.010000 becomes 10,000. A
// trailing x on the identifier marks it as extended.
TEST(ReadTextLine, AscForms) {
  auto a = line("0.010000 1 180x Tx d 2 0A 0b");
  ASSERT_THAT(a, Succeeds());
  EXPECT_EQ(a->key, (Key{1, 0x180, true}));
  EXPECT_EQ(a->dir, Dir::Tx);
  EXPECT_EQ(a->us, 10'000u);
  EXPECT_EQ(a->original(), 10'000u);
  EXPECT_EQ(bytes_of(a->data), (std::vector<uint8_t>{0x0A, 0x0B}));
  EXPECT_FALSE(a->fd);

  // The name between identifier and flags is optional. Behind it stand BRS 1, ESI 0, the DLC 9 and
  // the byte count 12; DLC and count have to agree, and DLC 9 stands for 12 bytes in CAN FD.
  std::string fd = "1.5 CANFD 1 Rx 123 Engine 1 0 9 12";
  for (int i = 0; i < 12; ++i) fd += " 0" + std::to_string(i % 10);
  auto b = line(fd);
  ASSERT_THAT(b, Succeeds());
  EXPECT_TRUE(b->fd);
  EXPECT_TRUE(b->brs);
  EXPECT_EQ(b->data.size(), 12u);
  EXPECT_EQ(b->us, 1'500'000u);

  auto e = line("2.0 3 ErrorFrame");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->error);
  EXPECT_EQ(e->key, (Key{3, 0, false}));
  EXPECT_EQ(e->dir, Dir::Unknown);
  // An error frame is recognised in the CANFD form too, but it is not marked as FD, and whatever
  // follows the word is ignored.
  auto efd = line("2.0 CANFD 3 Tx ErrorFrame trailing junk");
  ASSERT_TRUE(efd);
  EXPECT_EQ(efd->dir, Dir::Tx);
  EXPECT_TRUE(efd->error);
  EXPECT_FALSE(efd->fd);

  // A remote frame may leave its length out, which reads as 0. That differs from an absent value,
  // which would mean a data frame.
  auto r = line("0.5 1 100 Rx R");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->remote(), uint8_t{0});
  auto r8 = line("0.5 1 100 Rx r 8");
  ASSERT_TRUE(r8);
  EXPECT_EQ(r8->remote(), uint8_t{8});

  auto half = line("0.0000005 1 1 Rx d 0");  // half a microsecond rounds away from zero
  ASSERT_TRUE(half);
  EXPECT_EQ(half->us, 1u);
}

// The texts are compared because users see them. Several cases show the order of the checks: for
// the identifier "x" the suffix is taken off first, so an empty string is left to parse. Interface
// numbers count from 0 and channels from 1, so can65535 would be channel 65536, which no longer
// fits into 16 bits.
TEST(ReadTextLine, FailureTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"0.5 1 100 Rx D 1 00", "不支持的帧类型"},
      {"0.5 1 100 Rx d 65", "数据过长"},
      {"0.5 1 100 Rx d 3 00 01", "缺少字段"},
      {"0.5 1 100 Rx d 1 0G", "非法字节"},
      {"0.5 1 100 Rx d 1 000", "非法字节"},
      {"0.5 1 100 rx d 0", "方向错误"},
      {"0.5", "缺少字段"},
      {"x 1 100 Rx d 0", "invalid float literal"},
      {"-1 1 100 Rx d 0", "时间戳无效"},
      {"9000000000 1 100 Rx d 0", "时间戳无效"},
      {"inf 1 100 Rx d 0", "时间戳无效"},
      {"0.5 70000 100 Rx d 0", "number too large to fit in target type"},
      {"0.5 1 10G Rx d 0", "invalid digit found in string"},
      {"0.5 1 x Rx d 0", "cannot parse integer from empty string"},
      {"1.5 CANFD 1 Rx 123 1 0 8 12", "DLC 与数据长度不符"},
      {"1.5 CANFD 1 Rx 123 Name 2 0 8 8", "FD 标志错误"},
      {"1.5 CANFD 1 Rx 123 1 2 8 8", "FD 标志错误"},
      {"1.5 CANFD 1 Rx 123 1 0 9 13", "CAN 数据长度非法"},
      {"(1.0 can0 1#00", "时间格式错误"},
      {"( can0 1#00", "时间格式错误"},
      {"ca 1#00", "通道格式错误"},
      {"eth0 1#00", "通道格式错误"},
      {"can 1#00", "cannot parse integer from empty string"},
      {"can65535 1#00", "通道越界"},
      {"can0 1##", "FD 标志缺失"},
      {"can0 1##\u00E9", "FD 标志缺失"},
      {"can0 1##G00", "invalid digit found in string"},
      {"can0 1#0", "HEX 请按完整字节输入"},
      {"can0 # x", "cannot parse integer from empty string"},
      {"#", "通道格式错误"},
      {"12345678901.5 1 100 Rx d 0", "时间戳无效"},  // eleven integer digits
      {"(12345678901.0) can0 1#00", "时间戳无效"},
      {"0.5 1 123456789 Rx d 0", "number too large to fit in target type"},
      {"0.5 1 100 Rx d 2 00\v01", "非法字节"},      // a vertical tab separates no fields
      {"0.5 1 100 Rx d 1 00 x#1", "通道格式错误"},  // a "#" after the bytes makes a candump line
  };
  for (const auto& [text, want] : cases) EXPECT_THAT(line(text), FailsWith(want)) << text;
  // A field with a "#" anywhere makes a candump line, so the "缺少 #" case needs another field.
  EXPECT_THAT(line("can0 123 #"), FailsWith("缺少 #"));
  // The DLC is a hexadecimal digit and the byte count is decimal: A stands for 10, the code for 16
  // bytes.
  std::string fd16 = "1.5 CANFD 1 Rx 123 0 1 A 16";
  for (int i = 0; i < 16; ++i) fd16 += " FF";
  EXPECT_THAT(line(fd16), Succeeds());
}

// Lines at the edges of the common forms, which are read in one pass, and of the general reading
// behind them: both must give the same frame.
struct LineValueCase {
  const char* what;
  std::string text;
  // The absolute stamp in microseconds. The frame's own time equals it for ASC lines but is 0 for
  // a single candump line.
  uint64_t original;
  Key key;
  Dir dir;
  std::vector<uint8_t> data;
};

// Each value sits where a shortcut could go wrong. Stamps are accepted up to just below
// 9,000,000,000 s, and a seventh decimal rounds, so 1.1234567 becomes 1,123,457. In candump form
// the number of identifier digits decides and not the value: 000000123 is extended although 0x123
// would fit a standard identifier. Nine classic bytes pass here; the import is where that length
// is refused.
TEST(ReadTextLine, ValuesAtTheEdgesOfThePlainForms) {
  const LineValueCase cases[] = {
      {"tabs", "0.5\t1\t100\tRx\td\t2\t0a\tFF", 500'000, {1, 0x100, false}, Dir::Rx, {0x0A, 0xFF}},
      {"hex in both cases",
       "0.5 1 1aB Tx d 2 aB Cd",
       500'000,
       {1, 0x1AB, false},
       Dir::Tx,
       {0xAB, 0xCD}},
      {"upper-case X", "0.5 2 1ABX Rx d 0", 500'000, {2, 0x1AB, true}, Dir::Rx, {}},
      {"ten digits below 2^31 s",
       "2147483647.999999 1 1 Rx d 0",
       2'147'483'647'999'999,
       {1, 1, false},
       Dir::Rx,
       {}},
      {"ten digits above 2^31 s",
       "8999999999.5 1 1 Rx d 0",
       8'999'999'999'500'000,
       {1, 1, false},
       Dir::Rx,
       {}},
      {"seven decimals", "1.1234567 1 1 Rx d 0", 1'123'457, {1, 1, false}, Dir::Rx, {}},
      {"no fraction", "5 1 1 Rx d 0", 5'000'000, {1, 1, false}, Dir::Rx, {}},
      {"point without decimals", "5. 1 1 Rx d 0", 5'000'000, {1, 1, false}, Dir::Rx, {}},
      {"leading point", ".5 1 1 Rx d 0", 500'000, {1, 1, false}, Dir::Rx, {}},
      {"leading zeros",
       "0000000001.000001 007 0000000100 Rx d 08 00 01 02 03 04 05 06 07",
       1'000'001,
       {7, 0x100, false},
       Dir::Rx,
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {"plus sign on the channel", "0.5 +1 100 Rx d 0", 500'000, {1, 0x100, false}, Dir::Rx, {}},
      {"unknown direction", "0.5 1 100 ? d 0", 500'000, {1, 0x100, false}, Dir::Unknown, {}},
      {"fields after the bytes",
       "0.5 1 100 Rx d 1 00 Length = 1 BitCount = 2",
       500'000,
       {1, 0x100, false},
       Dir::Rx,
       {0}},
      {"nine classic bytes",
       "0.5 1 100 Rx d 9 00 01 02 03 04 05 06 07 08",
       500'000,
       {1, 0x100, false},
       Dir::Rx,
       {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"candump ten digits",
       "(1700000000.000100) can0 181#0102030405060708 T",
       1'700'000'000'000'100,
       {1, 0x181, false},
       Dir::Tx,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"candump hex in both cases",
       "(1.5) vcan2 1aB#aBcD R",
       1'500'000,
       {3, 0x1AB, false},
       Dir::Rx,
       {0xAB, 0xCD}},
      {"candump nine identifier digits",
       "(1.0) can0 000000123#00",
       1'000'000,
       {1, 0x123, true},
       Dir::Unknown,
       {0}},
      {"candump longer direction field",
       "(1.0) can0 1#00 RR",
       1'000'000,
       {1, 1, false},
       Dir::Unknown,
       {0}},
      {"candump nine bytes",
       "(1.0) can0 1#000102030405060708",
       1'000'000,
       {1, 1, false},
       Dir::Unknown,
       {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"candump tabs", "(1.0)\tcan0\t1#00\tT", 1'000'000, {1, 1, false}, Dir::Tx, {0}},
  };
  // Each line also with its blanks widened, so that its fields cross the 16-, 64- and 128-byte
  // boundaries of the masks and lines of every length are read.
  for (const auto& c : cases)
    for (size_t width : {1, 3, 6, 11, 23}) {
      std::string text;
      // Just blanks are widened. The lines with tabs stay as they are, so they are read five times
      // in the same form.
      for (char ch : c.text) text += ch == ' ' ? std::string(width, ' ') : std::string(1, ch);
      auto f = line(text);
      ASSERT_THAT(f, Succeeds()) << c.what << " " << width;
      EXPECT_EQ(f->original(), c.original) << c.what << " " << width;
      // candump: from the first stamp
      EXPECT_EQ(f->us, c.text[0] == '(' ? 0 : c.original) << c.what << " " << width;
      EXPECT_EQ(f->key, c.key) << c.what << " " << width;
      EXPECT_EQ(f->dir, c.dir) << c.what << " " << width;
      EXPECT_EQ(bytes_of(f->data), c.data) << c.what << " " << width;
      // A plain data line must leave each of these unset; a misread trailing field would show up
      // here as a flag or a remote length.
      EXPECT_FALSE(f->fd || f->brs || f->error || f->remote()) << c.what << " " << width;
      EXPECT_EQ(f->source, "t.asc") << c.what << " " << width;
    }
}

// The phrase counts wherever it stands in the line, even behind a complete frame. The first line
// would otherwise be read as a valid frame at 0.1 s.
TEST(AscImport, StartOfMeasurementAfterTheFieldsSkipsTheLine) {
  auto asc = import_text("0.1 1 100 Rx d 1 00 Start of measurement\n0.2 1 100 Rx d 0\n");
  ASSERT_THAT(asc, Succeeds());
  ASSERT_EQ(asc->frames.size(), 1u);
  EXPECT_EQ(asc->frames[0].us, 200'000u);
  // The skipped line sets no capture start.
  auto candump = import_text("(1.0) can0 1#00 Start of measurement\n(2.0) can0 1#00\n");
  ASSERT_THAT(candump, Succeeds());
  ASSERT_EQ(candump->frames.size(), 1u);
  // Had the skipped line set the start to 1.0 s, this frame would be at 1,000,000 µs instead of 0.
  EXPECT_EQ(candump->frames[0].us, 0u);
  // The first candump frame fixes the origin. A later line with an earlier stamp would give a
  // negative time, so it is refused.
  EXPECT_THAT(import_text("(2.0) can0 1#00\n(1.0) can0 1#00\n", "x.log"),
              FailsWith("x.log · 第 2 行: 时间早于采集起点"));
}

TEST(AscImport, NonAsciiByteAtEveryPlaceOfALine) {
  // Lines are found and checked for ASCII in blocks of 16 bytes: a byte above 0x7F anywhere in a
  // block, before or after the line feed, must be judged as the UTF-8 check judges it.
  for (size_t k = 0; k < 40; ++k) {
    const std::string pad(k, 'a');
    auto valid = import_text("0.1 1 100 Rx d 0\n// " + pad + "\xC3\xA9\n0.2 1 100 Rx d 0\n");
    ASSERT_THAT(valid, Succeeds()) << k;
    EXPECT_EQ(valid->frames.size(), 2u) << k;
    // The bad byte stands in a comment that is skipped anyway, and the import must still refuse
    // the text. The message has no line number, since the encoding is judged for the text and not
    // for a line.
    EXPECT_THAT(import_text("0.1 1 100 Rx d 0\n// " + pad + "\xFF\n0.2 1 100 Rx d 0\n"),
                FailsWith("stream did not contain valid UTF-8"))
        << k;
    // Without a closing line feed the bad byte is the last one of the text, where no full block
    // may be left to check.
    EXPECT_THAT(import_text("0.1 1 100 Rx d 0\n// " + pad + "\xFF"),
                FailsWith("stream did not contain valid UTF-8"))
        << k;
    // A line feed at the block's end, the next line's first byte non-ASCII.
    EXPECT_THAT(import_text(std::string(k, ' ') + "0.1 1 100 Rx d 0\n\xC3"),
                FailsWith("stream did not contain valid UTF-8"))
        << k;
  }
}

// Trimming has to go on after the kinds change: ASCII blanks, then the ideographic space U+3000,
// then an ASCII blank again before the first field. At the end, U+3000 stands before the carriage
// return.
TEST(AscImport, AsciiBlanksBeforeUnicodeWhiteSpaceAreTrimmedToo) {
  auto log = import_text(" \t\u3000 0.1 1 100 Rx d 0\u3000\r\n \t0.2 1 100 Rx d 0\r\n");
  ASSERT_THAT(log, Succeeds());
  ASSERT_EQ(log->frames.size(), 2u);
  EXPECT_EQ(log->frames[1].us, 200'000u);
}

// A mark line holds time, end, the name in Base64, cursor B and anchor; an end of -1 makes it a
// point mark. A frame note holds the original time, where -1 stands for none, and optionally the
// source. The text also mixes in two byte order marks, different line ends and header lines, none
// of which may produce a frame or an error.
TEST(AscImport, NotesMarksAndSkippedLines) {
  std::string text =
      "\xEF\xBB\xBF\xEF\xBB\xBF"
      "date Mon Jan 1\n"
      "base hex  timestamps absolute\r\n"
      "Begin Triggerblock\n"
      "// anything at all\n"
      "// KV\n"
      "no internal events logged\n"
      "   0.000000 Start of measurement\n"
      "// KV 0 -1 5ZCv5Yqo\n"
      "// KV 5 10 " +
      base64_encode("range") +
      " 7 0\n"
      "// KV_FRAME -1\n"
      "0.000001 1 100 Rx d 1 01\n"
      "// KV_FRAME 42 " +
      base64_encode("other.asc") +
      "\n"
      "// KV 9 -1\n"
      "0.000002 1 100 Rx d 0\n"
      "0.000003 1 100 Rx d 0\n"
      "End TriggerBlock\n";
  auto log = import_text(text, "n.asc");
  ASSERT_THAT(log, Succeeds());
  ASSERT_EQ(log->frames.size(), 3u);
  EXPECT_FALSE(log->frames[0].original());
  EXPECT_EQ(log->frames[0].source, "n.asc");
  // The mark for time 9 stands between this note and its frame. The note has to wait for the next
  // frame line and must not be used up or dropped by the mark.
  EXPECT_EQ(log->frames[1].original(), 42u);
  EXPECT_EQ(log->frames[1].source, "other.asc");
  // No note stands before the third frame, so its original time is its own time. Notes hold for
  // one frame only.
  EXPECT_EQ(log->frames[2].original(), 3u);
  // Frames without a source of their own share one text buffer for the name instead of each
  // holding a copy, which matters in long logs.
  EXPECT_TRUE(log->frames[2].source.shares_with(log->frames[0].source));
  ASSERT_EQ(log->events.size(), 3u);
  EXPECT_EQ(log->events[0].name, "启动");
  EXPECT_EQ(log->events[1].end, 10);
  EXPECT_EQ(log->events[1].cursor_b, 7u);
  EXPECT_EQ(log->events[1].anchor, 0u);
  EXPECT_EQ(log->events[2].name, "");
}

// The note restores what an ErrorFrame line cannot say: identifier, direction, FD and BRS flags
// and payload. The time still comes from the frame line itself.
TEST(AscImport, ErrorNotes) {
  std::string note =
      "// KV_ERROR " +
      base64_encode(R"([{"channel":2,"id":291,"extended":true},"Tx",true,true,[1,2]])") + "\n";
  // A mark may stand between the note and its frame line without breaking the pair.
  auto ok = import_text(note + "// KV 1 -1\n1.0 2 ErrorFrame\n");
  ASSERT_THAT(ok, Succeeds());
  const Frame& f = ok->frames[0];
  EXPECT_TRUE(f.error);
  EXPECT_EQ(f.key, (Key{2, 291, true}));
  EXPECT_EQ(f.dir, Dir::Tx);
  EXPECT_TRUE(f.fd);
  EXPECT_TRUE(f.brs);
  EXPECT_EQ(bytes_of(f.data), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(f.us, 1'000'000u);
  EXPECT_THAT(import_text(note + "1.0 2 100 Rx d 0\n"),
              FailsWith("t.asc · 第 2 行: 错误帧元数据不符"));
  EXPECT_THAT(import_text(note + "1.0 3 ErrorFrame\n"),
              FailsWith("t.asc · 第 2 行: 错误帧元数据不符"));
}

TEST(AscImport, LineFailuresCarryNameAndLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"base hex  timestamps relative\n", "x.asc · 第 1 行: 仅支持绝对时间 HEX ASC"},
      {"base dec  timestamps absolute\n", "x.asc · 第 1 行: 仅支持绝对时间 HEX ASC"},
      {"\n\n// KV\n// KV x\n", "x.asc · 第 4 行: invalid digit found in string"},
      {"// KV 5\n", "x.asc · 第 1 行: 缺少结束时间"},
      {"// KV -5 1\n", "x.asc · 第 1 行: invalid digit found in string"},
      {"// KV 5 1 @@@@\n", "x.asc · 第 1 行: Base64 无效"},
      {"// KV 5 1 5ZCv5Yq=\n", "x.asc · 第 1 行: Base64 无效"},  // non-canonical padding
      {"// KV_FRAME x\n", "x.asc · 第 1 行: invalid digit found in string"},
      {"// KV_ERROR " + base64_encode("[1]") + "\n", "x.asc · 第 1 行: "},
      {"Begin\n", "x.asc · 第 1 行: invalid float literal"},
      {"0.1 0 100 Rx d 0\n", "x.asc · 第 1 行: 通道应在 1–256 之间"},
      {"0.1 1 800 Rx d 0\n", "x.asc · 第 1 行: CAN ID 0x800 超出范围"},
      {"0.1 1 100 Rx d 9 00 00 00 00 00 00 00 00 00\n", "x.asc · 第 1 行: CAN 数据长度非法"},
      {"", "没有可用帧"},
      {"\n// c\n", "没有可用帧"},
      {"base hex  timestamps absolute\n// KV 0 -1\n", "没有可用帧"},
      {"0.1 1 100 Rx d 0\n\xFF\n", "stream did not contain valid UTF-8"},
  };
  // Just the start is compared, because the text after the prefix for the malformed error note
  // comes from the JSON reading.
  for (const auto& [text, want] : cases)
    EXPECT_THAT(import_text(text, "x.asc"), FailsWith(StartsWith(want))) << text;
}

TEST(ApplyTextLine, CommentLinesWithoutTheirFields) {
  // The driver trims lines, so these texts only reach the rules from other callers.
  Log log;
  TextState st;
  EXPECT_THAT(apply_text_line("// KV_FRAME  ", log, st), FailsWith("无原始时间"));
  EXPECT_THAT(apply_text_line("// KV  ", log, st), FailsWith("缺少时间"));
  // An empty line succeeds and changes nothing; after the two failed calls no half-built mark may
  // be left in the log either.
  EXPECT_TRUE(apply_text_line("", log, st));
  EXPECT_TRUE(log.events.empty());
}

TEST(AscImport, OverlongLineIsRefusedWithItsLine) {
  // The long line has no line feed, so the limit has to take effect without the end of the line
  // ever being found.
  std::string text = "0.1 1 100 Rx d 0\n" + std::string(kMaxLine + 10, 'a');
  EXPECT_THAT(import_text(text, "x.asc"), FailsWith("x.asc · 第 2 行: 日志行过长"));
}

TEST(AscImport, ProgressEvery4096LinesAndCancel) {
  std::string text;
  const std::string l = "0.1 1 100 Rx d 0\n";
  // 8193 is two blocks of 4096 plus one line, the smallest text that brings a third report. Each
  // report is made before its block, so the second one shows 4096 lines done.
  for (int i = 0; i < 8193; ++i) text += l;
  test::ProgressLog p;
  auto log = import_text(text, "p.asc", p.fn());
  ASSERT_TRUE(log);
  ASSERT_EQ(p.calls.size(), 3u);  // before lines 1, 4097 and 8193
  EXPECT_EQ(p.calls[0].done, 0u);
  EXPECT_EQ(p.calls[1].done, 4096 * l.size());
  EXPECT_EQ(p.calls[1].frames, 4096u);
  EXPECT_EQ(p.calls[2].done, 8192 * l.size());
  EXPECT_EQ(p.calls[0].total, text.size());

  test::ProgressLog first;
  // stop_at names the report at which the callback asks to stop: 0 cancels before the first line
  // is read, 1 after 4096 lines. No further report may follow, hence two calls in the second case.
  first.stop_at = 0;
  EXPECT_THAT(import_text(text, "p.asc", first.fn()), FailsWith("已取消导入"));
  test::ProgressLog second;
  second.stop_at = 1;
  EXPECT_THAT(import_text(text, "p.asc", second.fn()), FailsWith("已取消导入"));
  EXPECT_EQ(second.calls.size(), 2u);

  test::ProgressLog small;
  ASSERT_TRUE(import_text(std::string(4096 * 1, '\n') + l, "p.asc", small.fn()));
  EXPECT_EQ(small.calls.size(), 2u);  // blank lines count: line 4097 is the frame line
}

// ---- Lines other loggers write beside their frames ----

// A log with lines that are no frames: they are skipped, and each kind is told in one note after
// the log's own marks. Lines written by hand in the forms those loggers use.
struct SkippedCase {
  const char* what;
  std::string text;
  size_t frames;
  std::vector<std::string> marks;  // the names of the log's marks, in order
};

// Checks that foreign lines are skipped without being lost silently: the frames survive, and the
// number of skipped lines appears in a mark.
class AscSkippedLines : public ::testing::TestWithParam<SkippedCase> {};

TEST_P(AscSkippedLines, AreCountedInOneNote) {
  const SkippedCase& c = GetParam();
  auto log = import_text(c.text, "x.asc");
  ASSERT_THAT(log, Succeeds());
  EXPECT_EQ(log->frames.size(), c.frames);
  std::vector<std::string> marks;
  for (const Mark& m : log->events) {
    marks.push_back(m.name);
    // The notes are recognised by the start of their names. Marks that come from the log itself
    // may have other times and ends, so they are left out of these two checks.
    if (m.name.starts_with("ASC") || m.name.starts_with("candump")) {
      EXPECT_EQ(m.us, 0u);  // the notes are point marks at the start
      EXPECT_EQ(m.end, -1);
    }
  }
  EXPECT_EQ(marks, c.marks);
}

// The drop reports are summed from the count in each report, 3 + 1 + 2 = 6, not from the running
// totals, which belong to a single socket and would be counted twice. When both notes exist, the
// one about event lines comes before the one about drops. The identifier 10G fails when the line
// is read alone, but the import takes such a line for an event and counts it.
INSTANTIATE_TEST_SUITE_P(
    Forms, AscSkippedLines,
    ::testing::Values(
        SkippedCase{"status line of a channel",
                    "   0.015991 CAN 1 Status:chip status error passive - TxErr: 132 RxErr: 0\n"
                    "   0.020000 1  100  Rx d 1 00\n",
                    1,
                    {"ASC · 已跳过 1 个事件行"}},
        SkippedCase{"statistics line",
                    "   1.015991 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
                    "   1.020000 1  100  Rx d 0\n",
                    1,
                    {"ASC · 已跳过 1 个事件行"}},
        SkippedCase{"J1939 transfer beside its packets",
                    "   3.297000 1  1CEBFF00x Rx d 8 01 A0 0F 00 00 00 00 00\n"
                    "   3.297743 1  J1939TP FEE3p 6 0 0 - Rx d 23 A0 0F 00 00 00 00 00\n",
                    1,
                    {"ASC · 已跳过 1 个事件行"}},
        SkippedCase{"system variable line",
                    "   2.000000 SV: 1 0 1 ::Engine::Speed = 1500\n   2.000100 2 7FF Tx d 0\n",
                    1,
                    {"ASC · 已跳过 1 个事件行"}},
        SkippedCase{"identifier that is no hexadecimal number",
                    "0.5 1 10G Rx d 0\n0.6 1 100 Rx d 0\n",
                    1,
                    {"ASC · 已跳过 1 个事件行"}},
        SkippedCase{"event lines of a log counted together",
                    "base hex  timestamps absolute\n"
                    "   0.015991 CAN 1 Status:chip status error active\n"
                    "   0.020000 1  100  Rx d 0\n"
                    "   1.015991 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
                    "   1.015991 2  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n",
                    1,
                    {"ASC · 已跳过 3 个事件行"}},
        SkippedCase{"candump drop reports summed over the sockets",
                    "(1.000000) can0 123#00\n"
                    "DROPCOUNT: dropped 3 CAN frames on 'can0' socket (total drops 3)\n"
                    "(1.100000) can1 123#01\n"
                    "DROPCOUNT: dropped 1 CAN frame on 'can1' socket (total drops 1)\n"
                    "DROPCOUNT: dropped 2 CAN frames on 'can0' socket (total drops 5)\n",
                    2,
                    {"candump 报告丢失 6 帧"}},
        SkippedCase{"both notes after the log's own marks",
                    "// KV 0 -1 5ZCv5Yqo\n"
                    "DROPCOUNT: dropped 2 CAN frames on 'can0' socket (total drops 2)\n"
                    "   0.015991 CAN 1 Status:chip status error active\n"
                    "0.1 1 100 Rx d 0\n",
                    1,
                    {"启动", "ASC · 已跳过 1 个事件行", "candump 报告丢失 2 帧"}},
        SkippedCase{"no note without such lines", "0.1 1 100 Rx d 0\n", 1, {}}),
    kv::test::NameFromWhat{});

// Neither the statistics line nor the drop report is a frame, so neither may use up the waiting
// note. The second frame has its own time again, which shows that the note was applied once.
TEST(AscSkippedLines, PendingNotesWaitForTheNextFrameLine) {
  auto log = import_text(
      "// KV_FRAME 42 \n"
      "   1.015991 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
      "DROPCOUNT: dropped 1 CAN frame on 'can0' socket (total drops 1)\n"
      "1.1 1 100 Rx d 0\n1.2 1 100 Rx d 0\n");
  ASSERT_THAT(log, Succeeds());
  ASSERT_EQ(log->frames.size(), 2u);
  EXPECT_EQ(log->frames[0].original(), 42u);
  EXPECT_EQ(log->frames[1].original(), 1'200'000u);
}

// Skipped lines do not make a log: without a single frame the import fails, and the notes about
// them are not enough to keep it.
TEST(AscSkippedLines, AFileOfEventLinesAloneHasNoFrames) {
  EXPECT_THAT(import_text("   1.0 1  Statistic: D 0\nDROPCOUNT: dropped 1 CAN frame on 'can0' "
                          "socket (total drops 1)\n"),
              FailsWith("没有可用帧"));
}

// A line that starts as a frame line and then fails is refused with its line, as are lines the
// event rule does not take.
TEST(AscSkippedLines, FrameLinesThatFailAreStillRefused) {
  // These cases mark the border of the event rule. The time has to be valid, so a status line at
  // -1 or inf is refused. The identifier 123456789 consists of hex digits and is merely too large,
  // so it is an error and no event. CANFD lines are not taken as events, and a drop report must
  // have the exact wording with a number. In classic lines a letter as DLC is accepted with
  // exactly eight bytes, so A with nine or three bytes fails.
  const std::pair<std::string, std::string> cases[] = {
      {"0.5 1 100 rx d 0", "方向错误"},
      {"0.5 1 100 Rx D 1 00", "不支持的帧类型"},
      {"0.5 1 100 Rx d x", "invalid digit found in string"},
      {"0.5 1 100 Rx d 1 0G", "非法字节"},
      {"0.5 1 100 Rx d 2 00", "缺少字段"},
      {"0.5 1 100 Rx r x", "invalid digit found in string"},
      {"0.5 1 123456789 Rx d 0", "number too large to fit in target type"},
      {"0.5 70000 100 Rx d 0", "number too large to fit in target type"},
      {"0.5 CANFD 1 Rx Status: 0 0 0 0", "invalid digit found in string"},
      {"0.5 CANFD Status: Rx 100 0 0 0 0", "invalid digit found in string"},
      {"0.5", "缺少字段"},
      {"0.5 1", "缺少字段"},
      {"x 1 Statistic: D 0", "invalid float literal"},
      {"-1 CAN 1 Status:chip status error active", "时间戳无效"},
      {"inf CAN 1 Status:chip status error active", "时间戳无效"},
      {"DROPCOUNT: lost 3 CAN frames", "invalid float literal"},
      {"DROPCOUNT: dropped x CAN frames", "invalid float literal"},
      {"0.1 1 100 Rx d 9 00 01 02 03 04 05 06 07 08", "CAN 数据长度非法"},
      {"0.1 1 100 Rx d A 00 01 02 03 04 05 06 07 08", "invalid digit found in string"},
      {"0.1 1 100 Rx d A 00 01 02", "invalid digit found in string"},
      {"0.1 CANFD 1 Tx 124 0 0 5 0 0 0 1000 0 0 0 0 0", "DLC 与数据长度不符"},
      {"0.1 CANFD 1 Tx 124 1 0 5 0", "DLC 与数据长度不符"},
      {"0.1 CANFD 1 Tx 124 0 0 9 0 0 0 0 0 0 0 0 0", "DLC 与数据长度不符"},
      {"0.1 CANFD 1 Rx 3FF 0 0 D 8 00 01 02 03 04 05 06 07", "DLC 与数据长度不符"},
      {"0.1 CANFD 1 Rx 3FF 0 0 D 8 00 01 02 03 04 05 06 07 0 0 1000 0 0 0 0 0",
       "DLC 与数据长度不符"},
      {"0.1 CANFD 1 Rx 3FF 1 0 D 8 00 01 02 03 04 05 06 07 0 0 0 0 0 0 0 0", "DLC 与数据长度不符"},
      {"// KV 0 -1  x", "Base64 无效"},
  };
  // The valid frame in front keeps the text from failing merely for having no frames, and it puts
  // the tested line at number 2.
  for (const auto& [text, want] : cases)
    EXPECT_THAT(import_text("0.0 1 1 Rx d 0\n" + text + "\n", "x.asc"),
                FailsWith("x.asc · 第 2 行: " + want))
        << text;
}

// Frame lines of other writers that failed, or (the classic frames of the CANFD form) read as
// CAN FD, before.
struct ForeignLineCase {
  const char* what;
  std::string line;
  bool fd;
  bool brs;
  // The length a remote frame asks for. Empty means a data frame, so a remote frame of length 0
  // must hold 0 and not be empty.
  std::optional<uint8_t> remote;
  std::vector<uint8_t> data;
  Dir dir;
};

class AscForeignLine : public ::testing::TestWithParam<ForeignLineCase> {};

// Each line is imported alone, so one that is refused or skipped as an event fails the test at
// once. The list of marks has to be empty as well: a skipped line would have left its note there.
TEST_P(AscForeignLine, Reads) {
  const ForeignLineCase& c = GetParam();
  auto log = import_text(c.line + "\n", "x.asc");
  ASSERT_THAT(log, Succeeds());
  ASSERT_EQ(log->frames.size(), 1u);
  const Frame& f = log->frames[0];
  EXPECT_EQ(f.fd, c.fd);
  EXPECT_EQ(f.brs, c.brs);
  EXPECT_EQ(f.remote(), c.remote);
  EXPECT_EQ(bytes_of(f.data), c.data);
  EXPECT_EQ(f.dir, c.dir);
  EXPECT_FALSE(f.error);
  EXPECT_TRUE(log->events.empty());
}

// The payload for the cases where a classic frame has a DLC above 8: such a frame still carries
// eight bytes.
const std::vector<uint8_t> kEight = {0x55, 0xAA, 1, 2, 3, 4, 5, 6};

// In the CANFD form the third field behind the bytes holds the flags, in hexadecimal. With 0x1000
// clear and BRS 0 the frame is classic, and 0x10 marks a remote frame: 200050 contains 0x10 but
// not 0x1000, so that line is a classic remote frame asking for 5 bytes. If the flags are missing
// or are no number, a line with bytes stays CAN FD. BRS 1 also keeps it CAN FD, since classic
// frames have no bit rate switch.
INSTANTIATE_TEST_SUITE_P(
    Forms, AscForeignLine,
    ::testing::Values(
        ForeignLineCase{"log2asc f classic data frame",
                        "   0.000000 CANFD   1 Rx        123                                   0 "
                        "0 2  2 11 22   130000  130        0 0 0 0 0 0",
                        false,
                        false,
                        std::nullopt,
                        {0x11, 0x22},
                        Dir::Rx},
        ForeignLineCase{"log2asc f classic remote frame",
                        "0.100000 CANFD 1 Tx 124 0 0 5 0 130000 130 10 0 0 0 0 0",
                        false,
                        false,
                        5,
                        {},
                        Dir::Tx},
        ForeignLineCase{"log2asc f remote frame of DLC 0",
                        "0.100000 CANFD 1 Rx 126 0 0 0  0   130000  130       10 0 0 0 0 0",
                        false,
                        false,
                        0,
                        {},
                        Dir::Rx},
        ForeignLineCase{"log2asc f empty data frame",
                        "0.100000 CANFD 1 Rx 127 0 0 0  0   130000  130        0 0 0 0 0 0",
                        false,
                        false,
                        std::nullopt,
                        {},
                        Dir::Rx},
        ForeignLineCase{"logger's remote frame with its flags",
                        "30.300981 CANFD 3 Tx 50005x 0 1 5 0 140000 73 200050 0 0 0 0 0",
                        false,
                        false,
                        5,
                        {},
                        Dir::Tx},
        ForeignLineCase{"remote frame without the flags field",
                        "30.300981 CANFD 3 Tx 50005x 0 1 5 0",
                        false,
                        false,
                        5,
                        {},
                        Dir::Tx},
        ForeignLineCase{"classic DLC D of 8 bytes with EDL clear",
                        "0.1 CANFD 1 Rx 3FF 0 0 D 8 55 AA 01 02 03 04 05 06 130000 130 0 0 0 0 0 0",
                        false, false, std::nullopt, kEight, Dir::Rx},
        ForeignLineCase{"CAN FD flags keep CAN FD",
                        "0.1 CANFD 1 Rx 123 1 0 2  2 11 22 0 0 3000 0 0 0 0 0",
                        true,
                        true,
                        std::nullopt,
                        {0x11, 0x22},
                        Dir::Rx},
        ForeignLineCase{"EDL clear with BRS stays CAN FD",
                        "0.1 CANFD 1 Rx 123 1 0 2 2 11 22 0 0 0 0 0 0 0 0",
                        true,
                        true,
                        std::nullopt,
                        {0x11, 0x22},
                        Dir::Rx},
        ForeignLineCase{"no flags field stays CAN FD",
                        "0.1 CANFD 1 Rx 123 0 0 2 2 11 22",
                        true,
                        false,
                        std::nullopt,
                        {0x11, 0x22},
                        Dir::Rx},
        ForeignLineCase{"fields after the bytes that are no flags keep CAN FD",
                        "0.1 CANFD 1 Rx 123 0 0 2 2 11 22 Length = x",
                        true,
                        false,
                        std::nullopt,
                        {0x11, 0x22},
                        Dir::Rx},
        ForeignLineCase{"version 12 classic DLC D",
                        "  13.258671 1  3FF  Tx  d D 55 AA 01 02 03 04 05 06  Length = 272000 "
                        "BitCount = 141 ID = 1023",
                        false, false, std::nullopt, kEight, Dir::Tx},
        ForeignLineCase{"classic DLC 9 with eight bytes",
                        "0.1 1 3FF Rx d 9 55 AA 01 02 03 04 05 06", false, false, std::nullopt,
                        kEight, Dir::Rx},
        ForeignLineCase{"classic DLC f with eight bytes",
                        "0.1 1 3FF Rx d f 55 AA 01 02 03 04 05 06", false, false, std::nullopt,
                        kEight, Dir::Rx},
        ForeignLineCase{"remote DLC left out before the trailing fields",
                        "2.520002 3  200  Tx   r Length = 1704000 BitCount = 145 ID = 512",
                        false,
                        false,
                        0,
                        {},
                        Dir::Tx},
        ForeignLineCase{"remote DLC before the trailing fields",
                        "2.520002 3  200  Tx   r 4 Length = 1704000 BitCount = 145 ID = 512",
                        false,
                        false,
                        4,
                        {},
                        Dir::Tx}),
    kv::test::NameFromWhat{});

// The flags say classic, but no classic frame holds 64 bytes, so the length outweighs them.
TEST(AscForeignLine, ASixtyFourByteLineStaysCanFdWhateverItsFlags) {
  std::string text = "0.1 CANFD 1 Rx 123 0 0 F 64";
  for (int i = 0; i < 64; ++i) text += " 5A";
  auto log = import_text(text + " 0 0 0 0 0 0 0 0\n");
  ASSERT_THAT(log, Succeeds());
  EXPECT_TRUE(log->frames[0].fd);
  EXPECT_EQ(log->frames[0].data.size(), 64u);
}

// ---- Writing ----

const std::string kHead = "base hex  timestamps absolute\nno internal events logged\n";

// Builds a log of a single frame. An empty source is replaced by the log's name, because a
// differing source would put a note before the frame and change the expected text.
Log one(Frame f, std::string name = "log.asc") {
  Log log;
  log.name = name;
  if (f.source.view().empty()) f.source = SharedText(name);
  push_frame(log, std::move(f));
  return log;
}

// Exports the frames from `from` to `to`, both ends included, into a string. The default window
// covers the whole range of times.
std::string asc(const Log& log, uint64_t from = 0, uint64_t to = UINT64_MAX) {
  std::string out;
  MemorySink sink(out);
  auto r = write_frames(log, sink, from, to);
  EXPECT_THAT(r, Succeeds());
  return out;
}

// No note is written as long as the original time equals the frame's time and the source equals
// the log's name, since the import restores both by itself.
TEST(AscExport, ClassicFrameWithoutNote) {
  Frame f = frame(1, 0x180, 2'500'000, std::vector<uint8_t>(8, 0), Dir::Tx);
  EXPECT_EQ(asc(one(f)), kHead + "2.500000 1 180 Tx d 8 00 00 00 00 00 00 00 00\n");
}

TEST(AscExport, FrameNotes) {
  Frame f = frame(1, 0x180, 2'500'000, std::vector<uint8_t>(8, 0), Dir::Tx);
  // A missing original time must be written out as -1, or the import would fill in the frame's own
  // time. The source needs no mention, which leaves the blank before the line end.
  f.set_original(std::nullopt);
  EXPECT_EQ(asc(one(f)),
            kHead + "// KV_FRAME -1 \n2.500000 1 180 Tx d 8 00 00 00 00 00 00 00 00\n");
  Frame g = frame(1, 0x180, 2'500'000, std::vector<uint8_t>(8, 0), Dir::Tx);
  g.source = SharedText("other.asc");
  EXPECT_EQ(asc(one(g)), kHead +
                             "// KV_FRAME 2500000 b3RoZXIuYXNj\n"
                             "2.500000 1 180 Tx d 8 00 00 00 00 00 00 00 00\n");
  Frame h = frame(1, 0x7, 0, {}, Dir::Rx);
  // The original time 99 differs from the frame's time 0 and makes the note necessary. The field
  // for the source stays empty although the log is called x.
  h.set_original(99);
  h.source = SharedText("motor_run.asc");  // the demo's name counts as the log's own
  EXPECT_EQ(asc(one(h, "x")), kHead + "// KV_FRAME 99 \n0.000000 1 7 Rx d 0 \n");
}

TEST(AscExport, LineForms) {
  EXPECT_EQ(asc(one(frame(1, 0x18000002, 18'008'000, {1}, Dir::Rx, true))),
            kHead + "18.008000 1 18000002x Rx d 1 01\n");
  Frame fd = frame(1, 0x123, 1'500'000, std::vector<uint8_t>(12, 0xAB));
  // The flags field follows from the frame: 0x1000 for FD plus 0x2000 for BRS gives 3000. The
  // 64-byte frame below has no BRS and gets 1000.
  fd.brs = true;
  EXPECT_EQ(asc(one(fd)), kHead +
                              "1.500000 CANFD 1 Rx 123 1 0 9 12 AB AB AB AB AB AB AB AB AB AB "
                              "AB AB 0 0 3000 0 0 0 0 0\n");
  Frame big = frame(1, 0x123, 0, std::vector<uint8_t>(64, 0));
  std::string line = asc(one(big)).substr(kHead.size());
  // The 29 characters end with the DLC F, so position 30 behind the blank is where the length
  // column starts. The payload is left out of the comparison except for its last byte.
  EXPECT_EQ(line.substr(0, 29), "0.000000 CANFD 1 Rx 123 0 0 F");
  EXPECT_EQ(line.substr(30, 3), "64 ");
  EXPECT_THAT(line, ::testing::EndsWith(" 00 0 0 1000 0 0 0 0 0\n"));
  Frame r;
  r.key = {1, 0x123, false};
  r.set_remote(8);
  r.fd = true;  // a remote frame is written as such even when marked FD
  r.set_original(0);
  EXPECT_EQ(asc(one(r)), kHead + "0.000000 1 123 Rx r 8\n");
}

// The CAN FD line as ASC readers expect it: the length in two columns, then after the bytes the
// message duration, bit count, flags (FDF 0x1000, BRS 0x2000), CRC and four timing fields.
struct FdLineCase {
  const char* what;
  size_t length;
  bool brs;
  const char* line;
};

// Pins the exact columns of the line and, with the same data, that the reader understands them.
class AscFdLine : public ::testing::TestWithParam<FdLineCase> {};

TEST_P(AscFdLine, WrittenAndReadBack) {
  const FdLineCase& c = GetParam();
  std::vector<uint8_t> bytes(c.length);
  // Each byte differs from its neighbours, so a swapped, lost or repeated byte shows up in the
  // text as well as after reading back.
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(0xA0 + k);
  Frame f = frame(2, 0x1ABCDE, 250'000, bytes, Dir::Tx, true);
  f.fd = true;
  f.brs = c.brs;
  const std::string text = asc(one(f));
  EXPECT_EQ(text, kHead + c.line + "\n");
  auto back = import_text(text, "x");
  ASSERT_THAT(back, Succeeds());
  ASSERT_EQ(back->frames.size(), 1u);
  const Frame& g = back->frames[0];
  EXPECT_EQ(g.key, f.key);
  EXPECT_EQ(g.dir, Dir::Tx);
  EXPECT_TRUE(g.fd);
  EXPECT_EQ(g.brs, c.brs);
  EXPECT_EQ(bytes_of(g.data), bytes);
  EXPECT_EQ(g.us, f.us);
}

// The lengths cover both widths of the length column and the step from DLC equal to length up to 8
// to a code: 12 bytes are written as 9. The empty frame has to keep its length field apart from
// the zeros that follow it.
INSTANTIATE_TEST_SUITE_P(
    Lengths, AscFdLine,
    ::testing::Values(
        FdLineCase{"empty", 0, false, "0.250000 CANFD 2 Tx 1ABCDEx 0 0 0  0  0 0 1000 0 0 0 0 0"},
        FdLineCase{"one byte with BRS", 1, true,
                   "0.250000 CANFD 2 Tx 1ABCDEx 1 0 1  1 A0 0 0 3000 0 0 0 0 0"},
        FdLineCase{"eight bytes", 8, false,
                   "0.250000 CANFD 2 Tx 1ABCDEx 0 0 8  8 A0 A1 A2 A3 A4 A5 A6 A7 0 0 1000 0 0 0 "
                   "0 0"},
        FdLineCase{"twelve bytes", 12, true,
                   "0.250000 CANFD 2 Tx 1ABCDEx 1 0 9 12 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB 0 0 "
                   "3000 0 0 0 0 0"}),
    kv::test::NameFromWhat{});

// The byte count tells where the payload ends, so fields behind it are not mistaken for data. With
// a count of 0 the next field is already the duration.
TEST(ReadTextLine, CanFdLinesWithAndWithoutTheFieldsAfterTheBytes) {
  const std::pair<const char*, size_t> cases[] = {
      {"1.5 CANFD 1 Rx 123 1 0 2 2 AA BB", 2},  // as this system wrote it before
      {"1.5 CANFD 1 Rx 123 1 0 2  2 AA BB 0 0 3000 0 0 0 0 0", 2},
      {"1.5 CANFD   1 Rx      123                                  1 0 2  2 AA BB        0    0 "
       "    3000        0        0        0        0        0",
       2},  // python-can's spacing
      {"1.5 CANFD 1 Rx 123 1 0 0  0  0 0 3000 0 0 0 0 0", 0},
      {"1.5 CANFD 1 Rx 123 1 0 0 0", 0},
  };
  for (const auto& [text, n] : cases) {
    auto f = line(text);
    ASSERT_THAT(f, Succeeds()) << text;
    EXPECT_TRUE(f->fd && f->brs) << text;
    EXPECT_EQ(f->data.size(), n) << text;
  }
}

// CAN FD goes from 8 straight to 12 bytes, so there is no code for 9. The writer fails instead of
// padding or cutting the payload.
TEST(AscExport, FdLengthWithoutDlcStopsTheExport) {
  Frame f = frame(1, 0x123, 0, std::vector<uint8_t>(9, 0));
  std::string out;
  MemorySink sink(out);
  EXPECT_THAT(write_frames(one(f), sink, 0, UINT64_MAX), FailsWith("CAN 数据长度非法"));
}

// A long log is written in chunks composed on many threads: its text is its frames' texts in
// order, and a frame that cannot be written ends the text just before it.
TEST(AscExport, ALongLogIsWrittenInOrderAndStopsBeforeItsFirstBadFrame) {
  Log log;
  log.name = "long.asc";
  std::string frames_text;
  std::vector<size_t> ends;  // where each frame's text ends in frames_text
  // The remainders 3 and 5 mix four kinds of frames: without a note, with a time, with a source
  // and with both. The texts thus differ in length, and a chunk put in the wrong place cannot go
  // unnoticed.
  for (size_t i = 0; i < 70'000; ++i) {
    Frame f = frame(1, 0x100 + i % 7, i * 100,
                    {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}, Dir::Tx);
    f.source = SharedText("long.asc");
    if (i % 3 == 0) f.set_original(f.us + 1);            // a note without the source
    if (i % 5 == 0) f.source = SharedText("other.asc");  // a note with it
    // Each frame is exported alone and its header is cut off. Joined, these texts are the expected
    // result, with no dependence on how the long log is divided.
    frames_text += asc(one(f, "long.asc")).substr(kHead.size());
    ends.push_back(frames_text.size());
    push_frame(log, std::move(f));
  }
  // Texts of 70,000 lines: compared by size and first differing line, never printed whole.
  EXPECT_TRUE(kv::test::same_text(asc(log), kHead + frames_text));

  // The bad frame stands at the very start, on either side of index 16,384 and far inside the log.
  // Work on later frames may have been done by then, but none of it may reach the sink.
  for (size_t bad : {size_t{0}, size_t{16'383}, size_t{16'384}, size_t{50'001}}) {
    SCOPED_TRACE(bad);
    Log broken = log;
    broken.frames[bad].data = Payload(std::vector<uint8_t>(9, 0));
    broken.frames[bad].fd = true;
    std::string out;
    MemorySink sink(out);
    EXPECT_THAT(write_frames(broken, sink, 0, UINT64_MAX), FailsWith("CAN 数据长度非法"));
    // The text must end where the frame before the bad one ends. For index 0 there is no such
    // frame, so just the header remains; the condition also keeps ends[bad - 1] from being read
    // there.
    EXPECT_TRUE(kv::test::same_text(out, kHead + frames_text.substr(0, bad ? ends[bad - 1] : 0)));
  }
}

TEST(AscExport, ErrorFramesAndTheirNotes) {
  Frame bare;
  bare.key = {2, 0, false};
  bare.error = true;
  bare.dir = Dir::Unknown;
  bare.set_original(0);
  // Unknown direction, no identifier, no payload and no flags are what the import assumes for such
  // a line, so nothing has to be noted.
  EXPECT_EQ(asc(one(bare)), kHead + "0.000000 2 ErrorFrame\n");
  std::string rec = R"([{"channel":2,"id":0,"extended":false},"Rx",false,false,[]])";
  Frame rx = bare;
  // The line has no place for the direction, so a known direction is already reason enough for a
  // note.
  rx.dir = Dir::Rx;
  EXPECT_EQ(asc(one(rx)),
            kHead + "// KV_ERROR " + base64_encode(rec) + "\n0.000000 2 ErrorFrame\n");
  Frame data = bare;
  data.data = {7};
  EXPECT_NE(asc(one(data)).find("// KV_ERROR "), std::string::npos);
  // A set BRS flag alone needs the note too, or it would be lost on reading back.
  Frame brs = bare;
  brs.brs = true;
  EXPECT_NE(asc(one(brs)).find("// KV_ERROR "), std::string::npos);
  // The record is a JSON array of key, direction, FD, BRS and bytes. The identifier is written in
  // decimal, 0x123 as 291, unlike in the frame lines.
  EXPECT_EQ(
      write_error_record(Key{1, 0x123, false}, Dir::Rx, false, false, std::vector<uint8_t>{1, 2}),
      R"([{"channel":1,"id":291,"extended":false},"Rx",false,false,[1,2]])");
}

// Which marks a window keeps depends on their extent. With the window from 10 to 20 s, the range
// from 5 to 12 s overlaps it and the mark at 5 s has its cursor B at 15 s inside, so both stay;
// the point marks at 5 and 25 s go.
TEST(AscExport, MarkLinesAndWindow) {
  Log log;
  log.name = "w.asc";
  for (uint64_t t = 0; t <= 30; ++t) {
    Frame f = frame(1, 0x100, t * 1'000'000);
    f.source = SharedText("w.asc");
    push_frame(log, f);
  }
  auto mark = [](uint64_t us, int64_t end, std::optional<uint64_t> b, std::string name) {
    Mark m = new_mark(name, us);
    m.end = end;
    m.cursor_b = b;
    return m;
  };
  log.events = {
      mark(0, -1, std::nullopt, "启动"),      mark(5'000'000, 12'000'000, std::nullopt, "r"),
      mark(5'000'000, -1, std::nullopt, "p"), mark(25'000'000, -1, std::nullopt, "late"),
      mark(5'000'000, -1, 15'000'000, "b"),   mark(0, -1, std::nullopt, "")};
  std::string all = asc(log);
  EXPECT_NE(all.find("// KV 0 -1 5ZCv5Yqo\n"), std::string::npos);
  // An empty name still leaves the blank behind the end time.
  EXPECT_NE(all.find("// KV 0 -1 \n"), std::string::npos);
  std::string w = asc(log, 10'000'000, 20'000'000);
  EXPECT_EQ(w.find("// KV 5000000 -1 " + base64_encode("p")), std::string::npos);
  EXPECT_EQ(w.find(base64_encode("late")), std::string::npos);
  EXPECT_NE(w.find("// KV 5000000 12000000 " + base64_encode("r") + "\n"), std::string::npos);
  EXPECT_NE(w.find("// KV 5000000 -1 " + base64_encode("b") + " 15000000\n"), std::string::npos);
  // Two header lines, two marks and eleven frames. Eleven, not ten, because the frames at 10 and
  // at 20 s both belong to the window.
  EXPECT_EQ(std::count(w.begin(), w.end(), '\n'), 2 + 2 + 11);

  Log empty_window = log;
  empty_window.events.clear();
  // A window without frames is no error for the writer and yields the bare header.
  EXPECT_EQ(asc(empty_window, 100'000'000, 200'000'000), kHead);
}

TEST(AscExport, AnchorIsThePositionAmongExportedFrames) {
  Log log;
  log.name = "a.asc";
  for (uint64_t i = 0; i < 200; ++i) push_frame(log, frame(1, 1, i * 10));
  for (auto& f : log.frames) f.source = SharedText("a.asc");
  Mark m = new_mark("m", 1000);
  m.cursor_b = 1500;
  m.anchor = 100;
  log.events = {m};
  // The anchor is an index into the log's frames and has to be counted anew for the export. Frame
  // 100 lies at 1000 µs, and the window from 400 µs leaves out frames 0 to 39, so it becomes 100 -
  // 40 = 60.
  EXPECT_NE(asc(log, 400, 5000).find("// KV 1000 -1 bQ== 1500 60\n"), std::string::npos);
  // Left out: time differs, outside the window, no cursor B.
  log.events[0].us = 1001;
  // The anchor holds only while its frame has the mark's time. At 1001 it no longer points to that
  // moment, so it is left out while the rest of the line stays.
  EXPECT_NE(asc(log, 400, 5000).find("// KV 1001 -1 bQ== 1500\n"), std::string::npos);
  log.events[0].us = 1000;
  EXPECT_NE(asc(log, 1200, 5000).find("// KV 1000 -1 bQ== 1500\n"), std::string::npos);
  log.events[0].cursor_b.reset();
  EXPECT_NE(asc(log, 400, 5000).find("// KV 1000 -1 bQ==\n"), std::string::npos);
  // Out of order: counted among the window's frames before it.
  log.events[0].cursor_b = 1500;
  log.frames[0].us = 3000;
  // The time was changed in place, not through push_frame, so the flag has to be set by hand; the
  // writer relies on it to choose between searching by time and counting.
  log.out_of_order = true;
  // Frame 0 now lies at 3000 and thus inside the window, and it still stands before the anchor's
  // frame, so the position is 61 instead of 60.
  EXPECT_NE(asc(log, 400, 5000).find("// KV 1000 -1 bQ== 1500 61\n"), std::string::npos);
}

// The recorder writes line by line without a log to compare with. It therefore cannot tell that a
// note is superfluous and writes it even though original time and time are both 5.
TEST(AscRecorder, EveryFrameCarriesItsNote) {
  Frame f = frame(1, 0x100, 5, {1});
  f.source = SharedText("rec");
  std::string out;
  MemorySink sink(out);
  ASSERT_TRUE(write_frame_line(f, sink));
  EXPECT_EQ(out, "// KV_FRAME 5 " + base64_encode("rec") + "\n0.000005 1 100 Rx d 1 01\n");
  out.clear();
  Mark m = new_mark("x", 3);
  m.cursor_b = 4;
  m.anchor = 9;
  ASSERT_TRUE(write_mark_line(m, sink));
  // The anchor 9 is not written: a position among the exported frames is not known while
  // recording.
  EXPECT_EQ(out, "// KV 3 -1 eA== 4\n");
}

// The demo log has to pass through export and import without loss, and without notes, since its
// frames carry their own times and a source that counts as the log's own.
TEST(AscRoundTrip, DemoLogExportsWithoutNotes) {
  auto log = load_log();
  ASSERT_TRUE(log);
  auto text = log_to_text(*log);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("KV_FRAME"), std::string::npos);
  // The selected frame of the motor demo: MotorSpeed 3000, MotorTemp 42.
  EXPECT_NE(text->find("\n12.346000 1 181 Rx d 8 B8 0B 2A 00 00 00 00 00\n"), std::string::npos);
  auto back = import_bytes(*text, "motor_run.asc");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->frames, log->frames);
  EXPECT_EQ(back->events, log->events);

  // Mark and frame lines come out as the embedded text has them, whatever the line ends.
  auto body = [](std::string_view t) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < t.size()) {
      size_t end = t.find('\n', at);
      if (end == t.npos) end = t.size();
      std::string l(t.substr(at, end - at));
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.starts_with("// KV ") || (!l.empty() && l[0] >= '0' && l[0] <= '9')) lines.push_back(l);
      at = end + 1;
    }
    return lines;
  };
  const auto written = body(*text);
  // The count is checked first, since two empty lists would compare as equal as well.
  EXPECT_EQ(written.size(), 4u + 8997u);
  EXPECT_EQ(written, body(demo_log_text()));
}

// ---- Marks through export and import ----

struct MarkCase {
  const char* what;
  Mark mark;
  const char* line;  // the mark line written for it
};

// Sets the end directly, so it can also build marks a user would hardly make, such as one with a
// negative end other than -1.
Mark mark_of(std::string name, uint64_t us, int64_t end, std::optional<uint64_t> b = std::nullopt,
             std::optional<uint64_t> anchor = std::nullopt) {
  Mark m = new_mark(name, us);
  m.end = end;
  m.cursor_b = b;
  m.anchor = anchor;
  return m;
}

class AscMarkLine : public ::testing::TestWithParam<MarkCase> {};

// A mark is checked in four steps: the exact line, reading it back, exporting that result once
// more, and the shorter line of the recorder.
TEST_P(AscMarkLine, ReadsBackWhatTheExportWrites) {
  const MarkCase& c = GetParam();
  Log log;
  log.name = "m.asc";
  // The frame at 5 µs has index 1. The case with an anchor relies on it, because an anchor is
  // written only when its frame has the mark's time.
  for (uint64_t us : {0, 5, 10}) {
    Frame f = frame(1, 0x100, us);
    f.source = SharedText("m.asc");
    push_frame(log, std::move(f));
  }
  // A second mark follows, so a reader that loses its place in the tested line also spoils this
  // one or the order of the two.
  log.events = {c.mark, mark_of("after", 1, -1)};
  auto text = log_to_text(log);
  ASSERT_THAT(text, Succeeds());
  EXPECT_NE(text->find(std::string("\n") + c.line + "\n"), std::string::npos) << *text;
  auto back = import_bytes(*text, log.name);
  ASSERT_THAT(back, Succeeds());
  EXPECT_EQ(back->events, log.events);
  EXPECT_EQ(back->frames, log.frames);
  // Exporting the imported log must give the same text, so repeated saving does not add or change
  // notes.
  EXPECT_EQ(log_to_text(*back), text);
  // The recorder's mark line, which never carries the anchor, reads back as well.
  std::string recorded = kHead;
  MemorySink sink(recorded);
  ASSERT_THAT(write_mark_line(c.mark, sink), Succeeds());
  // The import refuses a text without frames, so the recorded mark needs a frame line behind it.
  recorded += "0.000000 1 100 Rx d 0 \n";
  auto again = import_bytes(recorded, log.name);
  ASSERT_THAT(again, Succeeds());
  // The recorder leaves the anchor out, so it cannot come back; everything else about the mark has
  // to.
  Mark want = c.mark;
  want.anchor.reset();
  EXPECT_EQ(again->events, std::vector<Mark>{want});
}

// The number of blanks carries meaning. With an empty name, two blanks stand before cursor B: "-1
// 400" is an empty name with the cursor at 400, while "-1 0400 400" is a name whose Base64 happens
// to consist of digits. A reader that merges blanks would take the cursor for a name. The largest
// times check that the end is read as a signed and the other times as unsigned 64-bit numbers.
INSTANTIATE_TEST_SUITE_P(
    Fields, AscMarkLine,
    ::testing::Values(
        MarkCase{"empty name with cursor B", mark_of("", 0, -1, 5), "// KV 0 -1  5"},
        MarkCase{"empty name with cursor B and anchor", mark_of("", 5, -1, 10, 1),
                 "// KV 5 -1  10 1"},
        MarkCase{"empty name with cursor B at 0", mark_of("", 10, -1, 0), "// KV 10 -1  0"},
        MarkCase{"empty name without cursor B", mark_of("", 0, -1), "// KV 0 -1 "},
        MarkCase{"empty name of a range", mark_of("", 0, 10, 3), "// KV 0 10  3"},
        // "Ӎ4" is written in digits alone: one blank keeps it a name.
        MarkCase{"name in digits with cursor B", mark_of("\u04CD4", 0, -1, 400),
                 "// KV 0 -1 0400 400"},
        MarkCase{"empty name with cursor B in digits", mark_of("", 0, -1, 400), "// KV 0 -1  400"},
        MarkCase{"name of blanks and a line break", mark_of(" a\nb ", 0, -1, 2),
                 "// KV 0 -1 IGEKYiA= 2"},
        MarkCase{"largest times", mark_of("", UINT64_MAX, INT64_MIN, UINT64_MAX),
                 "// KV 18446744073709551615 -9223372036854775808  18446744073709551615"},
        MarkCase{"negative end", mark_of("x", 0, -5), "// KV 0 -5 eA=="}),
    kv::test::NameFromWhat{});

}  // namespace
}  // namespace kv::formats
