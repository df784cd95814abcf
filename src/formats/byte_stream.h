// A forward-only byte source for the log readers: either a block in memory, read in place, or an
// open file read through a growing buffer. Readers look at what is buffered (`available`), ask for
// more (`ensure`), and consume; views stay valid until the next call that reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/os.h"

namespace kv::formats {

// The platform text for input that ends inside a header or record.
inline constexpr std::string_view kUnexpectedEof = "failed to fill whole buffer";

class ByteStream {
 public:
  // The first fill a reader sees, and the size a detection prefix is cut to.
  static constexpr size_t kPrefix = 8192;

  static ByteStream memory(std::string_view bytes);
  // Opens a file for reading; a failure is the operating system's text.
  static Result<ByteStream> open_file(const std::string& path);

  ByteStream(ByteStream&& o) noexcept;
  ByteStream& operator=(ByteStream&& o) noexcept;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Bytes buffered and not consumed.
  std::string_view available() const { return {data_ + begin_, end_ - begin_}; }
  // Reads until at least `n` bytes are available; false when the input ends first.
  Result<bool> ensure(size_t n);
  // Reads at least one more byte into the buffer; false at the end of the input.
  Result<bool> fill_more();
  void consume(size_t n) {
    begin_ += n;
    consumed_ += n;
  }
  // Bytes consumed since the start.
  uint64_t position() const { return consumed_; }
  bool is_memory() const { return !fd_.is_open(); }
  // The size of a file when opened, or of the block.
  uint64_t size() const { return size_; }

  // The first bytes (at most kPrefix), without consuming them.
  Result<std::string_view> prefix();
  // Exactly `n` bytes, consumed; fails with "failed to fill whole buffer" at an early end.
  Result<std::string_view> read_exact(size_t n);
  // The next line through its line feed (the last may lack one), consumed; nullopt at the end.
  // A line longer than `max_len` bytes (its line feed included) fails with `too_long`.
  Result<std::optional<std::string_view>> next_line(size_t max_len, std::string_view too_long);

 private:
  ByteStream() = default;
  FileDescriptor fd_;
  std::vector<char> buf_;
  const char* data_ = nullptr;
  size_t begin_ = 0, end_ = 0;
  uint64_t consumed_ = 0;
  uint64_t size_ = 0;
  bool eof_ = false;
};

}  // namespace kv::formats
