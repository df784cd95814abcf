// The ASC recorder of the runtime and of the bench. Producers offer captured frames and events
// under their owner's lock without ever waiting; one writer thread per recording drains a bounded
// queue, writes the lines of the ASC dialect through an 8 KiB buffer and flushes them in batches
// (after more than 255 frame records, 100 ms, or a quiet 100 ms). Every offered item ends up
// saved or counted as failed.
//
// File: "base hex  timestamps absolute" / "no internal events logged", then one mark line per
// event and a frame note plus a frame line per frame, in queue order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/error.h"
#include "core/sink.h"
#include "engine/capture.h"
#include "engine/clock.h"
#include "json/value.h"

namespace kv::engine {

// Entries of a recorder's queue.
inline constexpr size_t kRecordCapacity = 65'536;
// A flush is due after more than this many frame records.
inline constexpr uint64_t kFlushRecords = 255;
inline constexpr auto kFlushAge = std::chrono::milliseconds(100);

// The file a recording writes: a buffered sink and the force to disk at its end.
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  virtual ByteSink& sink() = 0;
  virtual Result<void> sync() = 0;
};

// Opens the file of a new recording; the error is the system's text.
using RecordOpener = std::function<Result<std::unique_ptr<RecordFile>>(const std::string& path)>;

// A new file (an existing one is refused), shared for reading, writing and deleting, written
// through an 8 KiB buffer.
Result<std::unique_ptr<RecordFile>> create_record_file(const std::string& path);

// What a recording shares with its writer thread.
class RecorderStatus {
 public:
  std::atomic<uint64_t> saved{0};    // frame records written and flushed
  std::atomic<uint64_t> failed{0};   // records that could not be queued or written
  std::atomic<bool> synced{false};   // ended normally, forced to disk, nothing failed
  std::atomic<bool> ended{false};    // the writer thread has finished
  std::atomic<bool> crashed{false};  // ... abnormally

  // The first error of the recording; empty when none.
  std::string error() const;
  // Keeps `text` unless an error is kept already.
  void note_error(std::string_view text);

 private:
  mutable std::mutex mutex_;
  std::string error_;
};

// `failed` += max(n, 1); the error's text becomes the first error when there is none.
void record_failure(RecorderStatus& status, uint64_t n, const Error& error);
// `failed` += 1; the text becomes the first error when there is none.
void record_message(RecorderStatus& status, std::string_view text);

// How a recorder opens files and keeps time; the defaults are new files on disk and the steady
// clock.
struct RecorderSetup {
  RecordOpener open;
  std::shared_ptr<const Clock> clock;
  size_t capacity = kRecordCapacity;
};

class Recorder {
 public:
  explicit Recorder(RecorderSetup setup = {});
  Recorder(Recorder&& o) noexcept;
  Recorder& operator=(Recorder&& o) noexcept;  // stops this recording first
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder();  // stops the recording

  std::optional<CaptureSender> queue;  // present while recording
  std::string path;                    // of the current or last recording
  std::shared_ptr<RecorderStatus> status = std::make_shared<RecorderStatus>();
  std::thread thread;  // the writer of the current or last recording
  RecorderSetup setup;

  bool recording() const { return queue.has_value(); }
  // The writer has ended by itself while the queue is still open (a write failed).
  bool writer_gone() const { return queue && status->ended.load(); }
};

// "正在记录" while recording; "记录需要新文件名和可写目录" (with the system's error as cause) when
// the file cannot be created new; the system's error when the header cannot be written.
Result<void> start_recording(Recorder& recorder, const std::string& path);
// Closes the queue and waits for the writer; a writer that crashed is noted ("记录线程异常退出").
// The path and the status of the last recording stay.
void stop_recording(Recorder& recorder);
// Offers an item without waiting; not recording: dropped. A refusal is noted and returned
// ("记录队列已满或写入线程已退出"); an earlier write failure fails with "记录写入失败" (the item
// itself was queued).
Result<void> enqueue_record(Recorder& recorder, Capture item);
// Recording, and `path` names the recording's file (both existing, links followed).
bool records_to(const Recorder& recorder, std::string_view path);
// {active, path, written, failed, synced, error}.
json::Value recording_status(const Recorder& recorder);

// The writer loop over `sink`: true when the queue closed and everything was flushed. After a
// write or flush failure it closes the queue and counts every item left in it as failed.
bool write_records(ByteSink& sink, CaptureReceiver& queue, RecorderStatus& status,
                   const Clock& clock);
// The body of a writer thread: the loop, then the force to disk.
void recorder_thread(std::unique_ptr<RecordFile> file, CaptureReceiver queue,
                     std::shared_ptr<RecorderStatus> status, std::shared_ptr<const Clock> clock);

}  // namespace kv::engine
