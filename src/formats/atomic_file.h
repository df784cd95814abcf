// The one way the system writes an output file: the content goes to a temporary file beside the
// target (its extension replaced by the process id and ".tmp", created new), through an 8 KiB
// buffer, is flushed and synced, and only then renamed over the target. On any failure the
// temporary file is removed and the target keeps its previous content.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "formats/sink.h"

namespace kv::formats {

// The operating system's text for an errno value.
Error os_error(int err);

// A buffered writer over an open file descriptor (not owned). Writes of at least the buffer size
// go to the file directly; the buffer is written out before every seek.
class FileSink final : public ByteSink {
 public:
  static constexpr size_t kBuffer = 8192;
  explicit FileSink(int fd) : fd_(fd) { buf_.reserve(kBuffer); }
  void write(std::string_view bytes) override;
  void seek(uint64_t pos) override;
  uint64_t position() const override { return file_pos_ + buf_.size(); }
  uint64_t end() const override;
  void flush() override;

 private:
  void write_through(std::string_view bytes);
  int fd_;
  std::string buf_;
  uint64_t file_pos_ = 0;
  uint64_t end_ = 0;
};

// "run.json" -> "run.<pid>.tmp", "notes" -> "notes.<pid>.tmp", in the target's directory.
std::string temp_path(std::string_view target, uint64_t pid);

// Produces the content into the buffered temporary file and moves it over `target`.
Result<void> write_atomic(const std::string& target,
                          const std::function<Result<void>(ByteSink&)>& produce);

}  // namespace kv::formats
