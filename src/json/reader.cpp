/*
 * Supplies the JSON reader with file bytes through one refillable buffer, and parses a whole text
 * or file into a value. next and chunk share the read position and call fill once the buffer is
 * used up, so they can be mixed on one stream. End of input, a read error and an exceeded bound
 * all end the stream; failure_ is set for the last two.
 */
#include "json/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kv::json {

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::UInt: return describe_uint(n.u);
    case Number::Kind::Int: return describe_int(n.i);
    case Number::Kind::Float: return describe_float(n.f);
  }
  return describe_float(n.f);
}

FileSource::FileSource(FileDescriptor fd) : fd_(std::move(fd)), buf_(new char[kBufferSize]) {}

Result<FileSource> FileSource::open(const std::string& path) {
  auto fd = open_file_descriptor(path, O_RDONLY);
  if (!fd) return fail(os_message_numbered(fd.error()));
  return FileSource(std::move(*fd));
}

Result<FileSource> FileSource::open(const std::string& path, Bound bound) {
  FileSource f = KV_TRY(open(path));
  f.set_bound(std::move(bound));
  return f;
}

// The limit is compared with all bytes pulled so far, not just those read after this call.
void FileSource::set_bound(Bound bound) {
  limit_ = bound.limit;
  over_ = std::move(bound.over);
}

bool FileSource::fill() {
  pos_ = len_ = 0;
  if (done_) return false;
  // Never ask for more than one byte past the bound: that byte alone proves the file too large.
  uint64_t room = pulled_ < limit_ ? limit_ - pulled_ : 0;
  // With limit 10, a 10-byte file is asked for 11 bytes and yields 10; the next fill asks for 1
  // and meets the end. An 11th byte would make pulled_ exceed the limit.
  size_t want = room >= kBufferSize ? kBufferSize : static_cast<size_t>(room) + 1;
  for (;;) {
    ssize_t n = ::read(fd_.get(), buf_.get(), want);
    if (n > 0) {
      pulled_ += static_cast<uint64_t>(n);
      len_ = static_cast<size_t>(n);
      if (pulled_ > limit_) {
        // The bytes up to the bound still count; the input ends after them.
        len_ -= 1;
        failure_ = Error(over_);
        done_ = true;
      }
      // False when the byte past the bound was the only one read.
      return len_ > 0;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure_ = Error(os_message_numbered(errno));
    done_ = true;
    return false;
  }
}

int FileSource::next() {
  if (pos_ == len_ && !fill()) return -1;
  // The cast keeps byte 0xFF at 255, distinct from the -1 that marks the end.
  return static_cast<unsigned char>(buf_[pos_++]);
}

// Hands over the rest of the buffer as consumed. The view lasts only until the next fill
// overwrites those bytes.
std::string_view FileSource::chunk() {
  if (pos_ == len_ && !fill()) return {};
  std::string_view c(buf_.get() + pos_, len_ - pos_);
  pos_ = len_;
  return c;
}

template class Reader<BufferSource>;
template class Reader<FileSource>;

Result<Value> parse(std::string_view text) {
  Reader<BufferSource> r{BufferSource(text)};
  Value v = KV_TRY(r.parse_value());
  KV_CHECK(r.end());
  return v;
}

Result<Value> parse_file(const std::string& path) {
  FileSource src = KV_TRY(FileSource::open(path));
  Reader<FileSource> r{std::move(src)};
  Value v = KV_TRY(r.parse_value());
  KV_CHECK(r.end());
  return v;
}

}  // namespace kv::json
