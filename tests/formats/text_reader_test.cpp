/*
 * Pins the text log formats from the smallest unit up: single lines through read_text_line, one
 * rule call on a Log and TextState, whole texts through import_text, then the built-in demo log
 * and new_frame. Message texts are compared literally, so rewording an error or changing its
 * position prefix fails a test here. Results are asserted before they are dereferenced, because a
 * failed one holds no frame to inspect.
 */
#include "formats/text_reader.h"

#include <gtest/gtest.h>

#include "formats/base64.h"
#include "formats/demo_log.h"
#include "helpers.h"

namespace kv::formats {
namespace {

using test::bytes_of;
using test::error_of;
using test::import_text;

// Each call begins with an empty start, so no capture origin leaks from one case to the next;
// tests that need a shared origin call read_text_line themselves. The latest argument is the time
// given to a line that has none of its own.
Result<Frame> line(std::string_view text, uint64_t latest = 0) {
  std::optional<uint64_t> start;
  return read_text_line(text, start, latest, SharedText("t.asc"));
}

TEST(ReadTextLine, AscForms) {
  auto a = line("0.010000 1 180x Tx d 2 0A 0b");
  ASSERT_TRUE(a) << error_of(a);
  // The trailing x in 180x marks the ID as extended and is not part of the hex digits.
  EXPECT_EQ(a->key, (Key{1, 0x180, true}));
  EXPECT_EQ(a->dir, Dir::Tx);
  EXPECT_EQ(a->us, 10'000u);
  EXPECT_EQ(a->original, 10'000u);
  EXPECT_EQ(bytes_of(a->data), (std::vector<uint8_t>{0x0A, 0x0B}));
  EXPECT_FALSE(a->fd);

  // After the optional name come the BRS flag 1, a second flag 0, DLC 9 and the byte count 12.
  // Both lengths must agree: CAN FD code 9 stands for 12 bytes.
  std::string fd = "1.5 CANFD 1 Rx 123 Engine 1 0 9 12";
  // The modulo keeps every byte at two digits: i = 10 gives " 00", where " 010" would be refused
  // as a byte.
  for (int i = 0; i < 12; ++i) fd += " 0" + std::to_string(i % 10);
  auto b = line(fd);
  ASSERT_TRUE(b) << error_of(b);
  EXPECT_TRUE(b->fd);
  EXPECT_TRUE(b->brs);
  EXPECT_EQ(b->data.size(), 12u);
  EXPECT_EQ(b->us, 1'500'000u);

  // An error frame line carries no ID, so the key falls back to ID 0, and the direction stays
  // Unknown unless the line names one.
  auto e = line("2.0 3 ErrorFrame");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->error);
  EXPECT_EQ(e->key, (Key{3, 0, false}));
  EXPECT_EQ(e->dir, Dir::Unknown);
  // Text after ErrorFrame is ignored, and the CANFD prefix alone does not make an error frame
  // count as FD.
  auto efd = line("2.0 CANFD 3 Tx ErrorFrame trailing junk");
  ASSERT_TRUE(efd);
  EXPECT_EQ(efd->dir, Dir::Tx);
  EXPECT_TRUE(efd->error);
  EXPECT_FALSE(efd->fd);

  auto r = line("0.5 1 100 Rx R");
  ASSERT_TRUE(r);
  // The remote field holds the requested length, so a request without one must be a present 0, not
  // an empty optional.
  EXPECT_EQ(r->remote, uint8_t{0});
  auto r8 = line("0.5 1 100 Rx r 8");
  ASSERT_TRUE(r8);
  EXPECT_EQ(r8->remote, uint8_t{8});

  auto half = line("0.0000005 1 1 Rx d 0");  // half a microsecond rounds away from zero
  ASSERT_TRUE(half);
  EXPECT_EQ(half->us, 1u);
}

TEST(ReadTextLine, CandumpForms) {
  // Shared by the three reads below: the first stamp, 100 s, becomes the origin and reads as 0,
  // 100.5 s then reads as 500000 µs, and 99 s is refused because it would be negative.
  std::optional<uint64_t> start;
  SharedText src("c.log");
  auto a = read_text_line("(100.000000) can0 123#DEADBEEF", start, 0, src);
  ASSERT_TRUE(a) << error_of(a);
  EXPECT_EQ(a->us, 0u);
  EXPECT_EQ(a->original, 100'000'000u);
  // Interface numbers count from 0 and channels from 1, so can0 is channel 1 and vcan2 below is
  // channel 3.
  EXPECT_EQ(a->key, (Key{1, 0x123, false}));
  EXPECT_EQ(a->dir, Dir::Unknown);
  auto b = read_text_line("(100.500000) can0 123#", start, 0, src);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->us, 500'000u);
  EXPECT_EQ(error_of(read_text_line("(99.0) can0 123#", start, 0, src)), "时间早于采集起点");

  // With no stamp the frame takes the latest time, 777, and original stays empty because the log
  // stated no time.
  auto r = line("vcan2 18FEF100#R8", 777);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, (Key{3, 0x18FEF100, true}));
  EXPECT_EQ(r->remote, uint8_t{8});
  EXPECT_EQ(r->us, 777u);
  EXPECT_FALSE(r->original);
  // The single digit after ## holds the FD flags, not data: 1 switches brs on and the payload
  // starts at AA.
  auto fd = line("can0 1##1AABB");
  ASSERT_TRUE(fd);
  EXPECT_TRUE(fd->fd);
  EXPECT_TRUE(fd->brs);
  EXPECT_EQ(bytes_of(fd->data), (std::vector<uint8_t>{0xAA, 0xBB}));
  // The number of ID digits decides the format, not the value: 0123 would fit 11 bits but has four
  // digits, so it is extended.
  auto ext = line("can0 0123#");
  ASSERT_TRUE(ext);
  EXPECT_TRUE(ext->key.extended);
  EXPECT_FALSE(line("can0 7FF#")->key.extended);
}

TEST(ReadTextLine, FailureTexts) {
  // Some rows also fix which check answers first. Length 65 is refused as too long before its
  // missing bytes are noticed, and "x" as an ID loses its suffix and leaves an empty number. For
  // can65535 the number itself fits 16 bits, but adding one for the channel does not.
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
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(error_of(line(text)), want) << text;
  // A field with a "#" anywhere makes a candump line, so the "缺少 #" case needs another field.
  EXPECT_EQ(error_of(line("can0 123 #")), "缺少 #");
  // The DLC is a hex digit: A is 10, the CAN FD code for 16 bytes. The name is left out here, so
  // the flags follow the ID directly.
  std::string fd16 = "1.5 CANFD 1 Rx 123 0 1 A 16";
  for (int i = 0; i < 16; ++i) fd16 += " FF";
  EXPECT_TRUE(line(fd16)) << error_of(line(fd16));
}

TEST(TextImport, NotesMarksAndSkippedLines) {
  // The byte order mark literal is closed before "date" because a hex escape takes every hex digit
  // after it and would swallow the "da".
  std::string text =
      "\xEF\xBB\xBF\xEF\xBB\xBF" "date Mon Jan 1\n"
      "base hex  timestamps absolute\r\n"
      "Begin Triggerblock\n"
      "// anything at all\n"
      "// KV\n"
      "no internal events logged\n"
      "   0.000000 Start of measurement\n"
      "// KV 0 -1 5ZCv5Yqo\n"
      "// KV 5 10 " + base64_encode("range") + " 7 0\n"
      "// KV_FRAME -1\n"
      "0.000001 1 100 Rx d 1 01\n"
      "// KV_FRAME 42 " + base64_encode("other.asc") + "\n"
      "// KV 9 -1\n"
      "0.000002 1 100 Rx d 0\n"
      "0.000003 1 100 Rx d 0\n"
      "End TriggerBlock\n";
  auto log = import_text(text, "n.asc");
  ASSERT_TRUE(log) << error_of(log);
  ASSERT_EQ(log->frames.size(), 3u);
  // A KV_FRAME note applies to the next frame only. Here -1 means no original time, and without a
  // name the source stays the imported file.
  EXPECT_FALSE(log->frames[0].original);
  EXPECT_EQ(log->frames[0].source, "n.asc");
  // The KV mark between this note and its frame does not use the note up.
  EXPECT_EQ(log->frames[1].original, 42u);
  EXPECT_EQ(log->frames[1].source, "other.asc");
  // No note precedes this frame, so original is its own time, 3 µs, and its source is again the
  // file's shared name.
  EXPECT_EQ(log->frames[2].original, 3u);
  EXPECT_TRUE(log->frames[2].source.shares_with(log->frames[0].source));
  // The bare "// KV" line adds no event; the three come from the marks at 0, 5 and 9.
  ASSERT_EQ(log->events.size(), 3u);
  EXPECT_EQ(log->events[0].name, "启动");
  EXPECT_EQ(log->events[1].end, 10);
  EXPECT_EQ(log->events[1].cursor_b, 7u);
  EXPECT_EQ(log->events[1].anchor, 0u);
  EXPECT_EQ(log->events[2].name, "");
}

TEST(TextImport, ErrorNotes) {
  // The note supplies what an ErrorFrame line cannot express: ID, direction, FD flags and payload.
  // Its id is decimal, so 291 is 0x123. Time still comes from the frame line.
  std::string note = "// KV_ERROR " +
      base64_encode(R"([{"channel":2,"id":291,"extended":true},"Tx",true,true,[1,2]])") + "\n";
  auto ok = import_text(note + "// KV 1 -1\n1.0 2 ErrorFrame\n");
  ASSERT_TRUE(ok) << error_of(ok);
  const Frame& f = ok->frames[0];
  EXPECT_TRUE(f.error);
  EXPECT_EQ(f.key, (Key{2, 291, true}));
  EXPECT_EQ(f.dir, Dir::Tx);
  EXPECT_TRUE(f.fd);
  EXPECT_TRUE(f.brs);
  EXPECT_EQ(bytes_of(f.data), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(f.us, 1'000'000u);
  // A pending error note must meet an error frame on its own channel. A data frame, or channel 3
  // instead of 2, fails at the frame's line, not at the note's.
  EXPECT_EQ(error_of(import_text(note + "1.0 2 100 Rx d 0\n")), "t.asc · 第 2 行: 错误帧元数据不符");
  EXPECT_EQ(error_of(import_text(note + "1.0 3 ErrorFrame\n")), "t.asc · 第 2 行: 错误帧元数据不符");
}

TEST(TextImport, LineFailuresCarryNameAndLine) {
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
  for (const auto& [text, want] : cases) {
    std::string got = error_of(import_text(text, "x.asc"));
    // Only the prefix is compared, so the malformed JSON case fixes the file and line but leaves
    // the parser's wording open. Failures of the whole text, such as no frames or bad UTF-8, carry
    // no line number.
    EXPECT_EQ(got.substr(0, want.size()), want) << text;
  }
}

TEST(ApplyTextLine, CommentLinesWithoutTheirFields) {
  // The driver trims lines, so these texts only reach the rules from other callers.
  Log log;
  TextState st;
  EXPECT_EQ(error_of(apply_text_line("// KV_FRAME  ", log, st)), "无原始时间");
  EXPECT_EQ(error_of(apply_text_line("// KV  ", log, st)), "缺少时间");
  EXPECT_TRUE(apply_text_line("", log, st));
  // Also shows that the refused mark above left no half-built event behind.
  EXPECT_TRUE(log.events.empty());
}

TEST(TextImport, OverlongLineIsRefusedWithItsLine) {
  // The long line has no newline and would also fail as a timestamp, so the length check has to
  // come first.
  std::string text = "0.1 1 100 Rx d 0\n" + std::string(kMaxLine + 10, 'a');
  EXPECT_EQ(error_of(import_text(text, "x.asc")), "x.asc · 第 2 行: 日志行过长");
}

TEST(TextImport, ProgressEvery4096LinesAndCancel) {
  std::string text;
  const std::string l = "0.1 1 100 Rx d 0\n";
  // 8193 is two blocks of 4096 plus one, which puts the third progress call right before the last
  // line.
  for (int i = 0; i < 8193; ++i) text += l;
  test::ProgressLog p;
  auto log = import_text(text, "p.asc", p.fn());
  ASSERT_TRUE(log);
  ASSERT_EQ(p.calls.size(), 3u);  // before lines 1, 4097 and 8193
  EXPECT_EQ(p.calls[0].done, 0u);
  // The count covers bytes of the lines already finished: 4096 lines of 17 bytes are 69632.
  EXPECT_EQ(p.calls[1].done, 4096 * l.size());
  EXPECT_EQ(p.calls[1].frames, 4096u);
  EXPECT_EQ(p.calls[2].done, 8192 * l.size());
  EXPECT_EQ(p.calls[0].total, text.size());

  test::ProgressLog first;
  first.stop_at = 0;
  EXPECT_EQ(error_of(import_text(text, "p.asc", first.fn())), "已取消导入");
  test::ProgressLog second;
  second.stop_at = 1;
  EXPECT_EQ(error_of(import_text(text, "p.asc", second.fn())), "已取消导入");
  // Cancelling at the second call must end the import there; a third call would mean reading went
  // on.
  EXPECT_EQ(second.calls.size(), 2u);

  test::ProgressLog small;
  ASSERT_TRUE(import_text(std::string(4096 * 1, '\n') + l, "p.asc", small.fn()));
  EXPECT_EQ(small.calls.size(), 2u);  // blank lines count: line 4097 is the frame line
}

TEST(DemoLog, LoadsWithItsFramesAndMarks) {
  auto log = load_log();
  ASSERT_TRUE(log) << error_of(log);
  EXPECT_EQ(log->name, "motor_run.asc");
  EXPECT_EQ(log->frames.size(), 8997u);
  ASSERT_EQ(log->events.size(), 4u);
  EXPECT_EQ(log->events[0].name, "启动");
  EXPECT_EQ(log->events[1].us, 2'500'000u);
  EXPECT_EQ(log->events[2].name, "高速工况");
  EXPECT_EQ(log->events[3].name, "响应超时");
  EXPECT_EQ(log->events[3].us, 15'840'000u);
  // The six counts below add up to the 8997 frames, so the log holds no other key. 0x181 lacks 8
  // of 1801 cycles, and 0x310 and 0x321 share 1801 slots.
  auto count = [&](uint16_t ch, uint32_t id) { return log->index.at(Key{ch, id, false}).size(); };
  EXPECT_EQ(count(1, 0x180), 1801u);
  EXPECT_EQ(count(1, 0x201), 1801u);
  EXPECT_EQ(count(1, 0x280), 1801u);
  EXPECT_EQ(count(1, 0x181), 1793u);
  EXPECT_EQ(count(1, 0x310), 1441u);
  EXPECT_EQ(count(2, 0x321), 360u);
  EXPECT_EQ(log->frames.front().us, 0u);
  EXPECT_EQ(log->frames.back().us, 18'008'000u);
  EXPECT_FALSE(log->out_of_order);
  // The fifth 10 ms slot: 8 ms plus four cycles.
  EXPECT_EQ(log->frames[log->index.at(Key{2, 0x321, false})[0]].us, 48'000u);
  // The response timeout: no 0x181 between 15.836 s and 15.926 s.
  for (size_t i : log->index.at(Key{1, 0x181, false})) {
    uint64_t t = log->frames[i].us;
    // Both bounds are exclusive because answers do exist at exactly 15.836 s and 15.926 s.
    EXPECT_FALSE(t > 15'836'000 && t < 15'926'000) << t;
    EXPECT_EQ(log->frames[i].dir, Dir::Rx);
  }
  for (size_t i : log->index.at(Key{1, 0x180, false})) EXPECT_EQ(log->frames[i].dir, Dir::Tx);

  // Cycle timing and the payloads that never change.
  struct Fixed {
    Key key;
    uint64_t first_us;
    std::vector<uint8_t> data;  // empty: the payload varies
  };
  const Fixed fixed[] = {
      {Key{1, 0x180, false}, 0, {}},
      {Key{1, 0x201, false}, 2'000, {0x00, 0x0F, 0x01, 0x0C, 0, 0, 0, 0}},
      {Key{1, 0x280, false}, 4'000, {}},
      {Key{1, 0x181, false}, 6'000, {}},
      {Key{1, 0x310, false}, 8'000, {0x00, 0x2A, 0, 0, 0, 0, 0, 0}},
      {Key{2, 0x321, false}, 48'000, {0x01, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Fixed& f : fixed) {
    const auto& idx = log->index.at(f.key);
    EXPECT_EQ(log->frames[idx[0]].us, f.first_us) << f.key.id;
    for (size_t i : idx) {
      EXPECT_EQ(log->frames[i].data.size(), 8u);
      if (!f.data.empty()) {
        EXPECT_EQ(bytes_of(log->frames[i].data), f.data) << f.key.id;
      }
    }
  }
  // 0x310 gives way to 0x321 in every fifth slot.
  for (size_t i : log->index.at(Key{1, 0x310, false}))
    EXPECT_NE(log->frames[i].us % 50'000, 48'000u) << log->frames[i].us;
  // Torque 40.0 Nm (little-endian 400) throughout.
  for (size_t i : log->index.at(Key{1, 0x280, false})) {
    const Frame& f = log->frames[i];
    // The shift binds tighter than the or, so this reads 0x90 | 0x01 << 8 = 400.
    EXPECT_EQ(f.data[0] | f.data[1] << 8, 400) << f.us;
  }

  // Finds a frame by exact time and returns null if there is none. The pointer refers into
  // log->frames, so it holds only while that container is unchanged.
  auto at = [&](Key key, uint64_t t) -> const Frame* {
    for (size_t i : log->index.at(key))
      if (log->frames[i].us == t) return &log->frames[i];
    return nullptr;
  };
  // The command is big-endian, unlike torque and speed: 0x03 0xE8 is 1000. Two bytes cannot give
  // -1, so a missing frame fails every comparison.
  auto cmd = [&](uint64_t t) {
    const Frame* f = at(Key{1, 0x180, false}, t);
    return f ? f->data[0] << 8 | f->data[1] : -1;
  };
  EXPECT_EQ(cmd(2'490'000), 0);
  EXPECT_EQ(cmd(2'500'000), 1000);
  EXPECT_EQ(cmd(5'100'000), 1500);
  EXPECT_EQ(cmd(9'000'000), 3000);
  EXPECT_EQ(cmd(14'000'000), 3000);
  // The ramp: 7 rpm less every 10 ms from 14.01 s, 1500 from 16.15 s on.
  for (uint64_t t = 14'010'000; t <= 16'140'000; t += 10'000)
    EXPECT_EQ(cmd(t), 3000 - 7 * static_cast<int>((t - 14'000'000) / 10'000)) << t;
  // The last ramp step: 214 cycles of 7 take 1498 off 3000. One more would give 1495, so the next
  // value stops at 1500.
  EXPECT_EQ(cmd(16'140'000), 1502);
  for (uint64_t t = 16'150'000; t <= 18'000'000; t += 10'000) EXPECT_EQ(cmd(t), 1500) << t;

  // 0x181: MotorSpeed little-endian, MotorTemp 42, FaultCode 0.
  auto speed = [&](uint64_t t) {
    const Frame* f = at(Key{1, 0x181, false}, t);
    return f ? f->data[0] | f->data[1] << 8 : -1;
  };
  for (size_t i : log->index.at(Key{1, 0x181, false})) {
    EXPECT_EQ(log->frames[i].data[2], 42) << log->frames[i].us;
    EXPECT_EQ(log->frames[i].data[3], 0) << log->frames[i].us;
  }
  // The first-order lag after the step at 2.5 s, and each level reached exactly, not short of it.
  EXPECT_EQ(speed(2'496'000), 0);
  EXPECT_EQ(speed(2'506'000), 0);
  // From here the remaining gap to 1000 shrinks by about 6.5 % a cycle: 935, 874, 817.
  EXPECT_EQ(speed(2'516'000), 65);
  EXPECT_EQ(speed(2'526'000), 126);
  EXPECT_EQ(speed(2'536'000), 183);
  EXPECT_EQ(speed(5'096'000), 1000);
  EXPECT_EQ(speed(8'996'000), 1500);
  EXPECT_EQ(speed(12'346'000), 3000);
  EXPECT_EQ(speed(18'006'000), 1500);
  // The frame the motor demo selects: the first 0x181 at 12.346 s.
  EXPECT_EQ(log->index.at(Key{1, 0x181, false})[1234], 6173u);
  // Both numbers follow from five frames per cycle: 1234 full cycles are 6170 frames, three more
  // precede 0x181 in its own cycle, and 1234 × 10 ms + 6 ms is 12.346 s.
  EXPECT_EQ(log->frames[6173].us, 12'346'000u);
  // The eight missing answers are 15.846 s .. 15.916 s.
  EXPECT_NE(at(Key{1, 0x181, false}, 15'836'000), nullptr);
  EXPECT_EQ(at(Key{1, 0x181, false}, 15'846'000), nullptr);
  EXPECT_EQ(at(Key{1, 0x181, false}, 15'916'000), nullptr);
  EXPECT_NE(at(Key{1, 0x181, false}, 15'926'000), nullptr);

  std::string_view text = demo_log_text();
  // One header, four marks and 8997 frames make 9002 lines; the equal count of carriage returns
  // below goes with CRLF endings.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9002);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 9002);
  EXPECT_EQ(text.substr(0, 31), "base hex  timestamps absolute\r\n");
  EXPECT_NE(text.find("// KV 0 -1 5ZCv5Yqo\r\n"), text.npos);
}

TEST(NewFrame, DataFrameWithItsOwnSource) {
  // Twelve bytes exceed the classic limit of 8, so the frame becomes FD by itself, while brs stays
  // off. The given time also serves as the original one.
  Frame f = new_frame(Key{1, 2, false}, 7, Dir::Tx, Payload(std::vector<uint8_t>(12, 0)), "n");
  EXPECT_EQ(f.original, 7u);
  EXPECT_TRUE(f.fd);
  EXPECT_FALSE(f.brs);
  EXPECT_EQ(f.source, "n");
  EXPECT_FALSE(new_frame(Key{1, 2, false}, 7, Dir::Tx, Payload{1, 2}, "n").fd);
}

}  // namespace
}  // namespace kv::formats
