#include "engine/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/os.h"
#include "formats/asc.h"

namespace kv::engine {
namespace {

constexpr std::string_view kQueueRefused = "记录队列已满或写入线程已退出";

class DiskRecordFile final : public RecordFile {
 public:
  explicit DiskRecordFile(FileDescriptor fd) : fd_(std::move(fd)), sink_(fd_.get()) {}
  ByteSink& sink() override { return sink_; }
  Result<void> sync() override {
    if (::fsync(fd_.get()) != 0) return std::unexpected(os_error(errno));
    return {};
  }

 private:
  FileDescriptor fd_;
  FileSink sink_;
};

std::shared_ptr<const Clock> clock_of(const RecorderSetup& s) {
  return s.clock ? s.clock : steady_clock();
}

// Counts what is still queued as failed once the writer cannot go on.
void abandon(CaptureReceiver& queue, RecorderStatus& status) {
  queue.close();
  uint64_t left = 0;
  while (queue.try_recv()) ++left;
  if (left) status.failed.fetch_add(left);
}

}  // namespace

Result<std::unique_ptr<RecordFile>> create_record_file(const std::string& path) {
  auto fd = open_file_descriptor(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!fd) return std::unexpected(os_error(fd.error()));
  return std::make_unique<DiskRecordFile>(std::move(*fd));
}

std::string RecorderStatus::error() const {
  std::lock_guard l(mutex_);
  return error_;
}

void RecorderStatus::note_error(std::string_view text) {
  std::lock_guard l(mutex_);
  if (error_.empty()) error_ = std::string(text);
}

void record_failure(RecorderStatus& status, uint64_t n, const Error& error) {
  status.failed.fetch_add(std::max<uint64_t>(n, 1));
  status.note_error(error.joined(": "));
}

void record_message(RecorderStatus& status, std::string_view text) {
  status.failed.fetch_add(1);
  status.note_error(text);
}

Recorder::Recorder(RecorderSetup s) : setup(std::move(s)) {}

Recorder::Recorder(Recorder&& o) noexcept
    : queue(std::move(o.queue)),
      path(std::move(o.path)),
      status(std::move(o.status)),
      thread(std::move(o.thread)),
      setup(std::move(o.setup)) {
  o.queue.reset();
  o.status = std::make_shared<RecorderStatus>();
}

Recorder& Recorder::operator=(Recorder&& o) noexcept {
  if (this == &o) return *this;
  stop_recording(*this);
  queue = std::move(o.queue);
  o.queue.reset();
  path = std::move(o.path);
  status = std::move(o.status);
  o.status = std::make_shared<RecorderStatus>();
  thread = std::move(o.thread);
  setup = std::move(o.setup);
  return *this;
}

Recorder::~Recorder() { stop_recording(*this); }

Result<void> start_recording(Recorder& r, const std::string& path) {
  if (r.queue) return fail("正在记录");
  const RecordOpener open = r.setup.open ? r.setup.open : RecordOpener(create_record_file);
  auto file = open(path);
  if (!file) return fail(std::move(file).error().context("记录需要新文件名和可写目录"));
  ByteSink& sink = (*file)->sink();
  std::string header;
  header.append(formats::kAscHeader1).push_back('\n');
  header.append(formats::kAscHeader2).push_back('\n');
  sink.write(header);
  sink.flush();
  KV_CHECK(sink.status());

  auto [tx, rx] = bounded_channel<Capture>(r.setup.capacity);
  auto status = std::make_shared<RecorderStatus>();
  // The thread starts before anything changes, so a failure to start it leaves the recorder idle.
  std::thread writer;
  try {
    writer =
        std::thread(recorder_thread, std::move(*file), std::move(rx), status, clock_of(r.setup));
  } catch (const std::system_error& e) {
    return fail(Error::internal(std::string("cannot start the recorder thread: ") + e.what()));
  }
  if (r.thread.joinable()) r.thread.join();  // a finished writer of an earlier recording
  r.status = std::move(status);
  r.path = path;
  r.queue = std::move(tx);
  r.thread = std::move(writer);
  return {};
}

void stop_recording(Recorder& r) {
  r.queue.reset();
  if (!r.thread.joinable()) return;
  r.thread.join();
  if (r.status->crashed.load()) record_message(*r.status, "记录线程异常退出");
}

Result<void> enqueue_record(Recorder& r, Capture item) {
  if (!r.queue) return {};
  // Read before the item is queued: the writer may fail on this very item before we return, and
  // that failure belongs to a later offer, not to this one.
  const bool failed_before = r.status->failed.load() > 0;
  if (!r.queue->try_send(std::move(item))) {
    record_message(*r.status, kQueueRefused);
    return fail(std::string(kQueueRefused));
  }
  if (failed_before) return fail("记录写入失败");
  return {};
}

bool records_to(const Recorder& r, std::string_view path) {
  if (!r.recording() || path.empty() || r.path.empty()) return false;
  std::error_code ec;
  const bool same =
      std::filesystem::equivalent(std::filesystem::path(path), std::filesystem::path(r.path), ec);
  return same && !ec;
}

json::Value recording_status(const Recorder& r) {
  const RecorderStatus& s = *r.status;
  return json::Object{
      {"active", json::Value(r.recording())},   {"error", json::Value(s.error())},
      {"failed", json::Value(s.failed.load())}, {"path", json::Value(r.path)},
      {"synced", json::Value(s.synced.load())}, {"written", json::Value(s.saved.load())}};
}

bool write_records(ByteSink& sink, CaptureReceiver& queue, RecorderStatus& status,
                   const Clock& clock) {
  uint64_t pending = 0;
  Instant last_flush = clock.now();
  std::string line;
  line.reserve(512);
  for (;;) {
    bool closed = false;
    std::optional<Capture> item = queue.recv_for(kFlushAge, closed);
    if (item) {
      const Frame* frame = std::get_if<Frame>(&*item);
      Result<void> written = frame ? formats::write_frame_line(*frame, sink, line)
                                   : formats::write_mark_line(std::get<Mark>(*item), sink, line);
      if (!written) {
        status.failed.fetch_add(pending + 1);
        status.note_error(written.error().joined(": "));
        abandon(queue, status);
        return false;
      }
      if (frame) ++pending;
      if (pending <= kFlushRecords && clock.now() - last_flush < kFlushAge) continue;
    }
    sink.flush();
    if (auto flushed = sink.status(); !flushed) {
      record_failure(status, pending, flushed.error());
      abandon(queue, status);
      return false;
    }
    status.saved.fetch_add(pending);
    pending = 0;
    last_flush = clock.now();
    if (closed || queue.finished()) return true;
  }
}

void recorder_thread(std::unique_ptr<RecordFile> file, CaptureReceiver queue,
                     std::shared_ptr<RecorderStatus> status, std::shared_ptr<const Clock> clock) {
  try {
    if (write_records(file->sink(), queue, *status, *clock)) {
      if (auto synced = file->sync(); !synced) record_failure(*status, 1, synced.error());
      else if (status->failed.load() == 0) status->synced.store(true);
    }
  } catch (...) {
    status->crashed.store(true);
  }
  queue.reset();
  file.reset();
  status->ended.store(true);
}

}  // namespace kv::engine
