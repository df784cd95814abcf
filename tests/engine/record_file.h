// A recording file in memory for the recorder tests: it keeps what was written and flushed, can
// fail a chosen write, flush or the final sync, and can hold a flush until the test lets it go.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/recorder.h"

namespace kv::engine::testing {

struct FileScript {
  std::mutex mutex;
  std::string written;          // everything the sink accepted
  std::string flushed;          // everything flushed so far
  std::vector<size_t> batches;  // frame lines per flush that carried any
  int writes = 0;               // write calls so far
  int fail_write = -1;          // the index of the write call that fails
  int fail_flush = -1;          // the index of the flush that fails (0: the header's)
  int flushes = 0;
  bool fail_sync = false;
  bool synced = false;
  bool closed = false;
  // Called before each flush with the frame lines it carries, outside the script's lock.
  std::function<void(size_t)> before_flush;

  static size_t frame_lines(std::string_view text) {
    size_t n = 0, start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      if (!line.empty() && !line.starts_with("//") && !line.starts_with("base ") &&
          !line.starts_with("no internal"))
        ++n;
      start = end + 1;
    }
    return n;
  }
};

class ScriptedSink final : public ByteSink {
 public:
  explicit ScriptedSink(std::shared_ptr<FileScript> s) : s_(std::move(s)) {}
  void write(std::string_view bytes) override {
    if (failed()) return;
    std::lock_guard l(s_->mutex);
    if (s_->writes++ == s_->fail_write) {
      set_failure(Error("磁盘已满"));
      return;
    }
    s_->written.append(bytes);
  }
  void seek(uint64_t) override {}
  uint64_t position() const override { return 0; }
  uint64_t end() const override { return 0; }
  void flush() override {
    if (failed()) return;
    size_t lines;
    {
      std::lock_guard l(s_->mutex);
      lines = FileScript::frame_lines(std::string_view(s_->written).substr(s_->flushed.size()));
    }
    if (s_->before_flush) s_->before_flush(lines);
    std::lock_guard l(s_->mutex);
    if (s_->flushes++ == s_->fail_flush) {
      set_failure(Error("设备无响应"));
      return;
    }
    if (lines) s_->batches.push_back(lines);
    s_->flushed = s_->written;
  }

 private:
  std::shared_ptr<FileScript> s_;
};

class ScriptedFile final : public RecordFile {
 public:
  explicit ScriptedFile(std::shared_ptr<FileScript> s) : s_(s), sink_(std::move(s)) {}
  ~ScriptedFile() override {
    std::lock_guard l(s_->mutex);
    s_->closed = true;
  }
  ByteSink& sink() override { return sink_; }
  Result<void> sync() override {
    std::lock_guard l(s_->mutex);
    if (s_->fail_sync) return fail("同步失败");
    s_->synced = true;
    return {};
  }

 private:
  std::shared_ptr<FileScript> s_;
  ScriptedSink sink_;
};

inline RecordOpener scripted_opener(std::shared_ptr<FileScript> s) {
  return [s](const std::string&) -> Result<std::unique_ptr<RecordFile>> {
    return std::make_unique<ScriptedFile>(s);
  };
}

}  // namespace kv::engine::testing
