// The ASC recorder: the file it starts, its batched flushes, its counters and first error, and
// what happens to every queued item when the disk fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "engine/recorder.h"
#include "engine_support.h"
#include "formats/formats.h"
#include "formats/log.h"
#include "json/reader.h"
#include "json/writer.h"
#include "record_file.h"
#include "support/scratch.h"

namespace kv::engine {
namespace {

using namespace testing;

// The original time equals us, so a test cannot tell which of the two reached the file; 2'500'000
// µs is written as 2.500000.
Frame frame_at(uint64_t us, uint32_t id = 0x123) {
  Frame f;
  f.key = Key{1, id, false};
  f.us = us;
  f.set_original(us);
  f.dir = Dir::Tx;
  f.data = Payload{1, 2, 3};
  f.source = SharedText("job");
  return f;
}

// A recorder on a scripted file and a standing clock: flushes come only after more than 255
// frames, after a quiet 100 ms of real time, and at the end.
struct Scripted {
  // The script is shared with the sink and the file object, so a test can still read it after the
  // recorder has closed the file. Both pointers must stay above the recorder, whose initializer
  // uses them.
  std::shared_ptr<FileScript> file = std::make_shared<FileScript>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Recorder recorder{RecorderSetup{scripted_opener(file), clock, kRecordCapacity}};

  void start() { ASSERT_THAT(start_recording(recorder, "rec.asc"), Succeeds()); }
  // Frames are 1 ms apart. The result is dropped because offers may be refused once the writer has
  // ended; the tests account for those through the saved and failed counters.
  void offer(size_t frames) {
    for (size_t i = 0; i < frames; ++i) (void)enqueue_record(recorder, frame_at(1000 * i));
  }
  const RecorderStatus& status() const { return *recorder.status; }
};

TEST(Recorder, ABurstIsFlushedEvery256FramesAndTheRestAtTheTimeOut) {
  Scripted s;
  std::promise<void> entered, release;
  auto go = release.get_future().share();
  s.file->before_flush = [&, go](size_t lines) {
    // 300 - 256 = 44, so this holds the second batch and lets the header's flush (0 lines) and the
    // first batch through. The promise can be set once; a second flush of 44 lines would throw.
    if (lines == 44) {
      entered.set_value();
      go.wait();
    }
  };
  s.start();
  s.offer(300);
  entered.get_future().wait();  // the second batch waits at its flush
  EXPECT_EQ(s.status().saved.load(), 256u);
  release.set_value();
  stop_recording(s.recorder);
  EXPECT_EQ(s.status().saved.load(), 300u);
  EXPECT_EQ(s.status().failed.load(), 0u);
  EXPECT_TRUE(s.status().synced.load());
  EXPECT_THAT(s.file->batches, ::testing::ElementsAre(256, 44));
  EXPECT_TRUE(s.file->closed);
}

TEST(Recorder, WritesTheHeaderThenEveryItemInQueueOrder) {
  Scripted s;
  s.start();
  ASSERT_THAT(enqueue_record(s.recorder, formats::new_mark("开始", 5)), Succeeds());
  ASSERT_THAT(enqueue_record(s.recorder, frame_at(2'500'000)), Succeeds());
  stop_recording(s.recorder);
  EXPECT_EQ(s.file->flushed,
            "base hex  timestamps absolute\n"
            "no internal events logged\n"
            "// KV 5 -1 5byA5aeL\n"
            "// KV_FRAME 2500000 am9i\n"
            "2.500000 1 123 Tx d 3 01 02 03\n");
  EXPECT_EQ(s.status().saved.load(), 1u);  // events are not counted
}

TEST(Recorder, StartsOnlyANewFileAndNeverTwice) {
  const kv::test::ScratchDir scratch;
  const std::string existing = scratch.write("old.asc", "keep");
  Recorder r;
  EXPECT_THAT(start_recording(r, existing), FailsWith("记录需要新文件名和可写目录: File exists"));
  EXPECT_FALSE(r.recording());
  EXPECT_TRUE(r.path.empty());
  EXPECT_THAT(start_recording(r, scratch.path("no/such/dir.asc")),
              FailsWith("记录需要新文件名和可写目录: No such file or directory"));
  const std::string path = scratch.path("new.asc");
  ASSERT_THAT(start_recording(r, path), Succeeds());
  EXPECT_THAT(start_recording(r, scratch.path("other.asc")), FailsWith("正在记录"));
  EXPECT_TRUE(records_to(r, path));
  EXPECT_FALSE(records_to(r, existing));
  ASSERT_THAT(enqueue_record(r, frame_at(7)), Succeeds());
  stop_recording(r);
  EXPECT_FALSE(records_to(r, path));
  EXPECT_TRUE(r.status->synced.load());
  EXPECT_EQ(r.path, path);  // the last recording stays visible
  EXPECT_EQ(recording_status(r),
            *json::parse(R"({"active":false,"error":"","failed":0,"path":)" +
                         json::to_compact(json::Value(path)) + R"(,"synced":true,"written":1})"));
  auto log = formats::import_file(path);
  ASSERT_TRUE(log) << log.error().joined();
  ASSERT_EQ(log->frames.size(), 1u);
  EXPECT_EQ(log->frames[0].source, "job");
  // A new recording starts its counters afresh.
  record_message(*r.status, "旧错误");
  // synced is still true from the recording above and an error was just set, so the checks below
  // show that a start clears both.
  ASSERT_THAT(start_recording(r, scratch.path("again.asc")), Succeeds());
  EXPECT_EQ(r.status->failed.load(), 0u);
  EXPECT_EQ(r.status->error(), "");
  EXPECT_FALSE(r.status->synced.load());
}

struct DiskCase {
  const char* what;
  int fail_write;  // write call index (0 is the header)
  int fail_flush;  // flush index (0 is the header's)
  bool fail_sync;
  uint64_t saved;
  const char* error;
};

// Each item is one write after the header's, so write 100 is the 100th frame, inside the first
// 256, and nothing counts as saved; write 270 falls in the second batch, which leaves 256. Flush 1
// carries the first batch and flush 2 the remaining 44.
const DiskCase kDisk[] = {
    {"a write in the first batch", 100, -1, false, 0, "磁盘已满"},
    {"a write in the second batch", 270, -1, false, 256, "磁盘已满"},
    {"the first batch's flush", -1, 1, false, 0, "设备无响应"},
    {"the last flush", -1, 2, false, 256, "设备无响应"},
    {"the sync", -1, -1, true, 300, "同步失败"},
};

class DiskFailures : public ::testing::TestWithParam<DiskCase> {};

TEST_P(DiskFailures, EveryOfferedFrameIsSavedOrFailed) {
  const DiskCase& c = GetParam();
  Scripted s;
  // Set before the start, since the header already uses up write 0 and flush 0, and another thread
  // reads the script afterwards.
  s.file->fail_write = c.fail_write;
  s.file->fail_flush = c.fail_flush;
  s.file->fail_sync = c.fail_sync;
  s.start();
  s.offer(300);
  stop_recording(s.recorder);
  const RecorderStatus& st = s.status();
  EXPECT_EQ(st.saved.load(), c.saved);
  // A failed sync adds one to failed although the 300 frames were flushed and stay counted as
  // saved: 300 + 1 = 301.
  EXPECT_EQ(st.saved.load() + st.failed.load(), c.fail_sync ? 301u : 300u);
  EXPECT_EQ(st.error(), c.error);
  EXPECT_FALSE(st.synced.load());
  EXPECT_TRUE(s.file->closed);
}

INSTANTIATE_TEST_SUITE_P(Table, DiskFailures, ::testing::ValuesIn(kDisk), kv::test::NameFromWhat());

TEST(Recorder, AfterTheWriterEndedOffersAreRefusedAndCounted) {
  Scripted s;
  s.file->fail_write = 1;
  s.start();
  // The first item fails: the writer ends with the queue still open.
  ASSERT_THAT(enqueue_record(s.recorder, frame_at(1)), Succeeds());
  while (!s.recorder.writer_gone()) std::this_thread::yield();
  EXPECT_THAT(enqueue_record(s.recorder, formats::new_mark("x", 2)),
              FailsWith("记录队列已满或写入线程已退出"));
  // One for the frame whose write failed and one for the refused mark: marks count as failed
  // although they are not counted as saved.
  EXPECT_EQ(s.status().failed.load(), 2u);
  EXPECT_EQ(s.status().error(), "磁盘已满");  // the first error stays
  stop_recording(s.recorder);
  EXPECT_FALSE(s.recorder.recording());
}

TEST(Recorder, AnEarlierFailureIsReportedWithEveryOffer) {
  Scripted s;
  s.start();
  // Sets the error without stopping the writer, so the offer below returns a failure though its
  // frame is still queued and written.
  record_message(*s.recorder.status, "别处的失败");
  EXPECT_THAT(enqueue_record(s.recorder, frame_at(1)), FailsWith("记录写入失败"));
  stop_recording(s.recorder);
  EXPECT_EQ(s.status().saved.load(), 1u);  // the item itself was queued and written
  EXPECT_FALSE(s.status().synced.load());
}

TEST(Recorder, AFullQueueRefusesWithoutWaiting) {
  auto file = std::make_shared<FileScript>();
  std::promise<void> release;
  auto go = release.get_future().share();
  // The header's flush has no frame lines and passes. The first one with frames blocks the writer,
  // so the queue of 4 fills up and cannot drain before the release, which has to precede
  // stop_recording.
  file->before_flush = [go](size_t lines) {
    if (lines) go.wait();
  };
  Recorder r{RecorderSetup{scripted_opener(file), std::make_shared<ManualClock>(), 4}};
  ASSERT_THAT(start_recording(r, "rec.asc"), Succeeds());
  // Once the first refusal has set the error, an offer that is queued also returns a failure, so
  // this count can exceed the failed counter. The exact sum is therefore checked on the status
  // below.
  size_t refused = 0;
  for (int i = 0; i < 300; ++i) refused += !enqueue_record(r, frame_at(i)).has_value();
  EXPECT_GT(refused, 0u);
  release.set_value();
  stop_recording(r);
  EXPECT_EQ(r.status->saved.load() + r.status->failed.load(), 300u);
  EXPECT_EQ(r.status->error(), "记录队列已满或写入线程已退出");
}

TEST(Recorder, NotRecordingDropsQuietly) {
  Recorder r;
  // Without a recording an offer succeeds and counts nothing, so callers need not check first.
  EXPECT_THAT(enqueue_record(r, frame_at(1)), Succeeds());
  EXPECT_EQ(r.status->failed.load(), 0u);
  stop_recording(r);  // nothing to stop
}

}  // namespace
}  // namespace kv::engine
