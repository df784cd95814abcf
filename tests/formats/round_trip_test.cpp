// Our writers read back by our readers, as one matrix: every writer of the log-format table
// against every capability case. A writer that declares a capability gives the frames and marks
// back as the case wrote them (less what its format never holds, as its row says); one that
// lacks it refuses the case with its own text, before any frame is lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/sink.h"
#include "formats/blf.h"
#include "formats/formats.h"
#include "formats/log.h"
#include "helpers.h"
#include "pattern.h"
#include "support/case_name.h"

namespace kv::formats {
namespace {

using test::FailsWith;
using test::frame;
using test::Succeeds;

// A writer's row: what its format keeps, and its text for what it cannot.
struct WriterRow {
  LogFormat format;
  std::string_view file;  // the name the file is read back under
  test::Caps caps;        // of the python-can pattern
  bool notes = false;     // original times and sources of other logs
  bool marks = false;
  const char* no_error_frames = nullptr;  // refusal text, or none when kept
  const char* no_unknown_dir = nullptr;
  // Checks of the written bytes themselves.
  void (*check_file)(const std::string& bytes, size_t frames) = nullptr;
};

void check_blf_file(const std::string& out, size_t frames) {
  EXPECT_EQ(out.substr(0, 4), "LOGG");
  EXPECT_EQ(load_le64(out, 16), out.size());  // the declared file size
  EXPECT_EQ(load_le32(out, 32), frames);      // the object count
}

const WriterRow kWriters[] = {
    {.format = LogFormat::Asc, .file = "orig.asc", .caps = {}, .notes = true, .marks = true},
    {.format = LogFormat::Blf,
     .file = "orig.blf",
     .caps = {.error = false},
     .no_error_frames = "BLF 错误帧导出尚不支持，请使用 ASC 保留证据",
     .no_unknown_dir = "BLF 无法无损表示未知方向，请使用 ASC",
     .check_file = check_blf_file},
};

enum class Needs { Nothing, ErrorFrames, UnknownDirection };

struct Case {
  const char* what;
  Needs needs;
  // The frames (their source the log's own name unless set) and marks of the case.
  void (*build)(Log& log);
  // Instead of comparing frames: the pattern check with the writer's capabilities.
  bool pattern = false;
};

void classic(Log& log) {
  push_frame(log, frame(1, 0x123, 0, {1, 2, 3}, Dir::Tx));
  push_frame(log, frame(2, 0x1ABCDEF0 & 0x1FFFFFFF, 7'812, {}, Dir::Rx, true));
  push_frame(log, frame(1, 0x100, 10'000, {1, 2, 3}));
  push_frame(log, frame(3, 0x7FF, 12'000, {}));
}

void fd(Log& log) {
  Frame big = frame(3, 0x300, 10'000, std::vector<uint8_t>(64, 0x42), Dir::Tx);
  big.brs = true;
  push_frame(log, big);
  push_frame(log, frame(3, 0x301, 10'001, std::vector<uint8_t>(12, 0x43), Dir::Rx));
  Frame ext = frame(1, 0x200, 11'000, std::vector<uint8_t>(64, 0x5A), Dir::Rx, true);
  ext.brs = true;
  push_frame(log, ext);
}

void remote(Log& log) {
  Frame a = frame(1, 0x55, 20'000, {}, Dir::Rx);
  a.set_remote(4);
  push_frame(log, a);
  Frame b = frame(1, 0x55, 21'000, {}, Dir::Tx);
  b.set_remote(3);
  push_frame(log, b);
}

// More than one BLF container's worth of objects.
void many(Log& log) {
  for (int i = 0; i < 3000; ++i)
    push_frame(log, frame(1, 0x400, 30'000 + i, {uint8_t(i)}, Dir::Rx));
}

void notes(Log& log) {
  Frame moved = frame(2, 0x1ABCDE, 2000, {9}, Dir::Tx, true);
  moved.set_original(77);
  moved.source = SharedText("first.blf");
  push_frame(log, moved);
  Frame no_orig = frame(3, 0x7FF, 3000, {});
  no_orig.set_original(std::nullopt);
  push_frame(log, no_orig);
  Frame other = frame(1, 0x200, 4000, {1});
  other.source = SharedText("中文.asc");
  push_frame(log, other);
}

void errors(Log& log) {
  Frame err;
  err.key = {4, 0x321, true};
  err.us = 5000;
  err.set_original(5000);
  err.dir = Dir::Tx;
  err.error = true;
  err.fd = true;
  err.brs = true;
  err.data = {0xDE, 0xAD};
  push_frame(log, err);
  Frame bare;
  bare.key = {4, 0, false};
  bare.us = 5500;
  bare.set_original(5500);
  bare.dir = Dir::Unknown;
  bare.error = true;
  push_frame(log, bare);
}

void unknown_dir(Log& log) { push_frame(log, frame(1, 0x10, 100, {1}, Dir::Unknown)); }

void marks(Log& log) {
  push_frame(log, frame(1, 0x100, 1000, {1, 2, 3}));
  Mark m = new_mark("高速 mark", 2000);
  m.end = 4000;
  m.cursor_b = 3000;
  log.events.push_back(m);
  log.events.push_back(new_mark("", 0));
}

// The frames of make_python_can.py; each writer gets those its format can hold.
void python_can_pattern(Log& log) {
  for (int i = 0; i < 48; ++i) {
    test::Want w = test::pattern(i);
    Frame f;
    f.key = w.key;
    f.us = w.us;
    f.set_original(w.us);
    f.dir = w.dir;
    f.fd = w.fd;
    f.brs = w.brs;
    f.error = w.error;
    f.set_remote(w.remote);
    f.data = Payload(std::span<const uint8_t>(w.data));
    push_frame(log, f);
  }
}

// Every case in one log, notes, marks and error notes interleaved.
void all_at_once(Log& log) {
  for (auto build : {classic, fd, remote, notes, errors, marks, unknown_dir}) build(log);
}

const Case kCases[] = {
    {"classic frames", Needs::Nothing, classic},
    {"CAN FD frames with and without BRS", Needs::Nothing, fd},
    {"remote frames keep their DLC", Needs::Nothing, remote},
    {"3000 frames, more than one BLF container", Needs::Nothing, many},
    {"original times and sources", Needs::Nothing, notes},
    {"marks", Needs::Nothing, marks},
    {"error frames", Needs::ErrorFrames, errors},
    {"unknown direction", Needs::UnknownDirection, unknown_dir},
    {"everything at once", Needs::ErrorFrames, all_at_once},
    {"python can pattern", Needs::Nothing, python_can_pattern, true},
};

class LogFormatsRoundTrip : public ::testing::TestWithParam<std::tuple<WriterRow, Case>> {};

TEST_P(LogFormatsRoundTrip, WrittenThenRead) {
  const auto& [writer, c] = GetParam();
  Log log;
  log.name = std::string(writer.file);
  c.build(log);
  const SharedText name(log.name);
  for (Frame& f : log.frames)
    if (f.source.view().empty()) f.source = name;
  if (c.pattern && !writer.caps.error)
    std::erase_if(log.frames, [](const Frame& f) { return f.error; });

  std::string out;
  MemorySink sink(out);
  auto written = log_format(writer.format).write(log, sink, 0, UINT64_MAX, {});
  const char* refusal = c.needs == Needs::ErrorFrames        ? writer.no_error_frames
                        : c.needs == Needs::UnknownDirection ? writer.no_unknown_dir
                                                             : nullptr;
  if (refusal) {
    EXPECT_THAT(written, FailsWith(refusal));
    return;
  }
  ASSERT_THAT(written, Succeeds());
  if (writer.check_file) writer.check_file(out, log.frames.size());

  auto back = import_bytes(out, writer.file);
  ASSERT_THAT(back, Succeeds());
  if (c.pattern) {
    test::expect_pattern(*back, writer.caps);
    return;
  }
  std::vector<Frame> want = log.frames;
  if (!writer.notes)
    for (Frame& f : want) {
      f.set_original(f.us);  // the format holds one time and no source: the reader's own
      f.source = name;
    }
  EXPECT_EQ(back->frames, want);
  EXPECT_EQ(back->events, writer.marks ? log.events : std::vector<Mark>{});
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<WriterRow, Case>>& info) {
  const auto& [writer, c] = info.param;
  return kv::test::case_name(std::string(log_format(writer.format).name) + " " + c.what);
}

INSTANTIATE_TEST_SUITE_P(Writers, LogFormatsRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kWriters),
                                            ::testing::ValuesIn(kCases)),
                         case_name);

}  // namespace
}  // namespace kv::formats
