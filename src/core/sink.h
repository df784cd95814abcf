// Byte sinks for the writers: the same writer code produces identical bytes into memory or into a
// buffered file. A sink keeps its first failure and ignores writes after it, so a writer can
// format freely and look at the outcome once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kv {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
  void put(char c) { write(std::string_view(&c, 1)); }
  // Moves the write position (buffered bytes are written out first).
  virtual void seek(uint64_t pos) = 0;
  // The logical write position: bytes written so far when never repositioned.
  virtual uint64_t position() const = 0;
  // The end of what has been written (for seeking back to the end).
  virtual uint64_t end() const = 0;
  virtual void flush() = 0;
  // Success, or the first failure met so far.
  Result<void> status() const {
    if (failure_) return std::unexpected(*failure_);
    return {};
  }
  bool failed() const { return failure_.has_value(); }

 protected:
  void set_failure(Error e) {
    if (!failure_) failure_ = std::move(e);
  }

 private:
  std::optional<Error> failure_;
};

// Appends to (or, after a seek, overwrites within) a caller-owned text.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::string& out) : out_(out), pos_(out.size()) {}
  void write(std::string_view bytes) override;
  void seek(uint64_t pos) override;
  uint64_t position() const override { return pos_; }
  uint64_t end() const override { return out_.size(); }
  void flush() override {}

 private:
  std::string& out_;
  size_t pos_;
};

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

}  // namespace kv
