/*
 * Checks the ASC text written for frames, error frames and marks, mostly by exact comparison, then
 * feeds exported logs back through import_bytes and compares frames and events. The two helpers at
 * the top build a one-frame log and export a time window of a log into a string. What an ASC line
 * can't hold travels in comment lines: KV_FRAME for a frame's original time and source, KV_ERROR
 * for an error frame's details, KV for marks. The tests therefore pin both when such a note
 * appears and when it is left out.
 */
#include "formats/asc_writer.h"

#include <gtest/gtest.h>

#include "formats/base64.h"
#include "formats/demo_log.h"
#include "formats/text_reader.h"
#include "helpers.h"

namespace kv::formats {
namespace {

using test::error_of;
using test::frame;

// Its two lines are the 2 in the line count of MarkLinesAndWindow.
const std::string kHead = "base hex  timestamps absolute\nno internal events logged\n";

// An empty source is replaced by the log's own name, so a test that sets no source gets no
// KV_FRAME note on that account.
Log one(Frame f, std::string name = "log.asc") {
  Log log;
  log.name = name;
  if (f.source.view().empty()) f.source = SharedText(name);
  push_frame(log, std::move(f));
  return log;
}

// The bounds are in microseconds and both count as inside. A failed write is reported without
// ending the test, and the caller then compares whatever text was written so far.
std::string asc(const Log& log, uint64_t from = 0, uint64_t to = UINT64_MAX) {
  std::string out;
  MemorySink sink(out);
  auto r = write_frames(log, sink, from, to);
  EXPECT_TRUE(r) << error_of(r);
  return out;
}

// The time is kept in microseconds and printed as seconds with six decimals, so 2'500'000 becomes
// 2.500000. The original time equals the frame's time and the source is the log's name, hence no
// note.
TEST(AscExport, ClassicFrameWithoutNote) {
  Frame f = frame(1, 0x180, 2'500'000, std::vector<uint8_t>(8, 0), Dir::Tx);
  EXPECT_EQ(asc(one(f)), kHead + "2.500000 1 180 Tx d 8 00 00 00 00 00 00 00 00\n");
}

TEST(AscExport, FrameNotes) {
  Frame f = frame(1, 0x180, 2'500'000, std::vector<uint8_t>(8, 0), Dir::Tx);
  // A missing original time is written as -1. The source still matches the log, so its field stays
  // empty and the note ends in a space.
  f.original.reset();
  EXPECT_EQ(asc(one(f)),
            kHead + "// KV_FRAME -1 \n2.500000 1 180 Tx d 8 00 00 00 00 00 00 00 00\n");
  Frame g = frame(1, 0x180, 2'500'000, std::vector<uint8_t>(8, 0), Dir::Tx);
  // One differing property is enough for a note. The original time is then written although it
  // equals the frame's time, and the source follows in base64.
  g.source = SharedText("other.asc");
  EXPECT_EQ(asc(one(g)), kHead + "// KV_FRAME 2500000 b3RoZXIuYXNj\n"
                                 "2.500000 1 180 Tx d 8 00 00 00 00 00 00 00 00\n");
  Frame h = frame(1, 0x7, 0, {}, Dir::Rx);
  h.original = 99;
  h.source = SharedText("motor_run.asc");  // the demo's name counts as the log's own
  EXPECT_EQ(asc(one(h, "x")), kHead + "// KV_FRAME 99 \n0.000000 1 7 Rx d 0 \n");
}

TEST(AscExport, LineForms) {
  // An extended identifier gets an x suffix; without it 18000002 would read as a standard one.
  EXPECT_EQ(asc(one(frame(1, 0x18000002, 18'008'000, {1}, Dir::Rx, true))),
            kHead + "18.008000 1 18000002x Rx d 1 01\n");
  // Twelve bytes don't fit a classic frame, so the CANFD form is expected. After the identifier
  // come the BRS flag 1, a 0, the DLC 9 in hex and the real length 12, since above 8 bytes DLC and
  // length differ.
  Frame fd = frame(1, 0x123, 1'500'000, std::vector<uint8_t>(12, 0xAB));
  fd.brs = true;
  EXPECT_EQ(asc(one(fd)), kHead + "1.500000 CANFD 1 Rx 123 1 0 9 12 AB AB AB AB AB AB AB AB AB AB "
                                  "AB AB\n");
  Frame big = frame(1, 0x123, 0, std::vector<uint8_t>(64, 0));
  std::string line = asc(one(big)).substr(kHead.size());
  // The first 29 characters end at DLC F, which stands for 64 bytes. The length starts at index
  // 30, after the space.
  EXPECT_EQ(line.substr(0, 29), "0.000000 CANFD 1 Rx 123 0 0 F");
  EXPECT_EQ(line.substr(30, 3), "64 ");
  Frame r;
  r.key = {1, 0x123, false};
  r.remote = 8;
  r.fd = true;  // a remote frame is written as such even when marked FD
  // Matches the frame's time of 0, so that no KV_FRAME line precedes the expected one.
  r.original = 0;
  EXPECT_EQ(asc(one(r)), kHead + "0.000000 1 123 Rx r 8\n");
}

// CAN FD goes from 8 bytes straight to 12, so 9 bytes have no DLC to write. The export reports an
// error and neither pads nor cuts the data.
TEST(AscExport, FdLengthWithoutDlcStopsTheExport) {
  Frame f = frame(1, 0x123, 0, std::vector<uint8_t>(9, 0));
  std::string out;
  MemorySink sink(out);
  EXPECT_EQ(error_of(write_frames(one(f), sink, 0, UINT64_MAX)), "CAN 数据长度非法");
}

TEST(AscExport, ErrorFramesAndTheirNotes) {
  // With unknown direction, identifier 0, no flags and no data, the plain ErrorFrame line already
  // says everything, so no note is due. The frames below each change one property of this one.
  Frame bare;
  bare.key = {2, 0, false};
  bare.error = true;
  bare.dir = Dir::Unknown;
  bare.original = 0;
  EXPECT_EQ(asc(one(bare)), kHead + "0.000000 2 ErrorFrame\n");
  // The note's content is a JSON array, base64 encoded so that it stays a single word on the
  // comment line.
  std::string rec = R"([{"channel":2,"id":0,"extended":false},"Rx",false,false,[]])";
  Frame rx = bare;
  rx.dir = Dir::Rx;
  EXPECT_EQ(asc(one(rx)), kHead + "// KV_ERROR " + base64_encode(rec) + "\n0.000000 2 ErrorFrame\n");
  Frame data = bare;
  data.data = {7};
  EXPECT_NE(asc(one(data)).find("// KV_ERROR "), std::string::npos);
  // A set BRS flag alone needs the note too, or it would be lost on reading back.
  Frame brs = bare;
  brs.brs = true;
  EXPECT_NE(asc(one(brs)).find("// KV_ERROR "), std::string::npos);
  // JSON numbers are decimal, so identifier 0x123 appears as 291.
  EXPECT_EQ(write_error_record(Key{1, 0x123, false}, Dir::Rx, false, false,
                               std::vector<uint8_t>{1, 2}),
            R"([{"channel":1,"id":291,"extended":false},"Rx",false,false,[1,2]])");
}

TEST(AscExport, MarkLinesAndWindow) {
  Log log;
  log.name = "w.asc";
  // One frame per second from 0 to 30 s, 31 in all, with the log's name as source so that no note
  // lines disturb the count below.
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
  // In the window from 10 to 20 s two marks stay: "r", whose span from 5 to 12 s reaches into it,
  // and "b", whose cursor B lies at 15 s. The point marks at 0, 5 and 25 s drop out. An end of -1
  // means the mark has no span.
  log.events = {mark(0, -1, std::nullopt, "启动"), mark(5'000'000, 12'000'000, std::nullopt, "r"),
                mark(5'000'000, -1, std::nullopt, "p"), mark(25'000'000, -1, std::nullopt, "late"),
                mark(5'000'000, -1, 15'000'000, "b"), mark(0, -1, std::nullopt, "")};
  std::string all = asc(log);
  EXPECT_NE(all.find("// KV 0 -1 5ZCv5Yqo\n"), std::string::npos);
  EXPECT_NE(all.find("// KV 0 -1 \n"), std::string::npos);
  std::string w = asc(log, 10'000'000, 20'000'000);
  EXPECT_EQ(w.find("// KV 5000000 -1 " + base64_encode("p")), std::string::npos);
  EXPECT_EQ(w.find(base64_encode("late")), std::string::npos);
  EXPECT_NE(w.find("// KV 5000000 12000000 " + base64_encode("r") + "\n"), std::string::npos);
  EXPECT_NE(w.find("// KV 5000000 -1 " + base64_encode("b") + " 15000000\n"), std::string::npos);
  // Two header lines, two marks and the eleven frames from 10 to 20 s, both ends included.
  EXPECT_EQ(std::count(w.begin(), w.end(), '\n'), 2 + 2 + 11);

  // Without marks and with no frame in the window, the header alone is a valid result and not an
  // error.
  Log empty_window = log;
  empty_window.events.clear();
  EXPECT_EQ(asc(empty_window, 100'000'000, 200'000'000), kHead);
}

TEST(AscExport, AnchorIsThePositionAmongExportedFrames) {
  Log log;
  log.name = "a.asc";
  // Frames lie at 0, 10, ... 1990, so anchor 100 below is the frame at 1000, the mark's own time.
  for (uint64_t i = 0; i < 200; ++i) push_frame(log, frame(1, 1, i * 10));
  for (auto& f : log.frames) f.source = SharedText("a.asc");
  Mark m = new_mark("m", 1000);
  m.cursor_b = 1500;
  m.anchor = 100;
  log.events = {m};
  // The window from 400 drops the 40 frames at 0 to 390, so anchor 100 is written as 100 - 40 =
  // 60. An unshifted index would point to another frame after import.
  EXPECT_NE(asc(log, 400, 5000).find("// KV 1000 -1 bQ== 1500 60\n"), std::string::npos);
  // Left out: time differs, outside the window, no cursor B.
  log.events[0].us = 1001;
  EXPECT_NE(asc(log, 400, 5000).find("// KV 1001 -1 bQ== 1500\n"), std::string::npos);
  log.events[0].us = 1000;
  EXPECT_NE(asc(log, 1200, 5000).find("// KV 1000 -1 bQ== 1500\n"), std::string::npos);
  log.events[0].cursor_b.reset();
  EXPECT_NE(asc(log, 400, 5000).find("// KV 1000 -1 bQ==\n"), std::string::npos);
  // Out of order: counted among the window's frames before it.
  log.events[0].cursor_b = 1500;
  // The first frame now falls into the window while keeping its place ahead of the anchor, so the
  // position grows from 60 to 61. Counting by time instead of by list order would miss it.
  log.frames[0].us = 3000;
  log.out_of_order = true;
  EXPECT_NE(asc(log, 400, 5000).find("// KV 1000 -1 bQ== 1500 61\n"), std::string::npos);
}

// The single-line writer gets no log and so has no name to compare the source with. The note is
// written even though the original time equals the frame's time.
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
  // The anchor is not written here: the expected line ends with cursor B. A position among
  // exported frames needs the whole list, which this call doesn't have.
  m.anchor = 9;
  ASSERT_TRUE(write_mark_line(m, sink));
  EXPECT_EQ(out, "// KV 3 -1 eA== 4\n");
}

// The frames cover the properties that need a note, next to plain ones that must survive without
// it.
TEST(AscRoundTrip, ExportThenImportRestoresEverything) {
  Log log;
  log.name = "orig.asc";
  SharedText own("orig.asc");
  auto add = [&](Frame f, std::string_view src = "orig.asc") {
    // Frames from the log itself share one SharedText; others get their own, which differs from
    // the log's name and forces a note.
    f.source = src == "orig.asc" ? own : SharedText(src);
    push_frame(log, f);
  };
  add(frame(1, 0x100, 1000, {1, 2, 3}));
  Frame moved = frame(2, 0x1ABCDE, 2000, {9}, Dir::Tx, true);
  moved.original = 77;
  add(moved, "first.blf");
  Frame no_orig = frame(3, 0x7FF, 3000, {});
  no_orig.original.reset();
  add(no_orig);
  Frame fd = frame(1, 0x200, 4000, std::vector<uint8_t>(64, 0x5A));
  fd.brs = true;
  add(fd, "中文.asc");
  Frame err;
  err.key = {4, 0x321, true};
  err.us = 5000;
  err.original = 5000;
  err.dir = Dir::Tx;
  err.error = true;
  err.fd = true;
  err.brs = true;
  // With flags, direction, extended identifier and data on an error frame, everything here depends
  // on the KV_ERROR record.
  err.data = {0xDE, 0xAD};
  add(err);
  Frame bare;
  bare.key = {4, 0, false};
  bare.us = 5500;
  bare.original = 5500;
  bare.dir = Dir::Unknown;
  bare.error = true;
  add(bare);
  Frame rem;
  rem.key = {1, 0x55, false};
  rem.us = 6000;
  rem.original = 6000;
  rem.dir = Dir::Tx;
  rem.remote = 3;
  add(rem);
  Mark m = new_mark("高速 mark", 2000);
  m.end = 4000;
  m.cursor_b = 3000;
  log.events.push_back(m);
  // This mark is earlier than the one before it, so comparing the events also checks that their
  // list order survives.
  log.events.push_back(new_mark("", 0));

  auto text = log_to_text(log);
  ASSERT_TRUE(text) << error_of(text);
  // The name must be the log's own, because frames without a note carry no source in the text.
  auto back = import_bytes(*text, "orig.asc");
  ASSERT_TRUE(back) << error_of(back);
  EXPECT_EQ(back->frames, log.frames);
  EXPECT_EQ(back->events, log.events);
}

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
      // A last line without a line end is still taken; the step to end + 1 then ends the loop.
      if (end == t.npos) end = t.size();
      std::string l(t.substr(at, end - at));
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.starts_with("// KV ") || (!l.empty() && l[0] >= '0' && l[0] <= '9')) lines.push_back(l);
      at = end + 1;
    }
    return lines;
  };
  const auto written = body(*text);
  // Four marks and 8997 frames. The count guards against two equal but empty lists passing the
  // next check.
  EXPECT_EQ(written.size(), 4u + 8997u);
  EXPECT_EQ(written, body(demo_log_text()));
}

}  // namespace
}  // namespace kv::formats
