/*
 * Serves a memory block or a file through one window, data_ from begin_ to end_, which readers
 * look at and then consume. fill_more does the reading from the descriptor; ensure and next_line
 * loop on it, and prefix and read_exact go through ensure. Filling may move or reallocate the
 * buffer, so a returned view must be used or copied before the next call that reads.
 */
#include "formats/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::formats {

namespace {

constexpr size_t kChunk = 64 * 1024;

}  // namespace

ByteStream ByteStream::memory(std::string_view bytes) {
  ByteStream s;
  s.data_ = bytes.data();
  s.end_ = bytes.size();
  s.size_ = bytes.size();
  // With the end already reached, fill_more returns before it touches the empty buf_ or the
  // unopened fd_. The block is not copied and must outlive the stream.
  s.eof_ = true;
  return s;
}

Result<ByteStream> ByteStream::open_file(const std::string& path) {
  auto fd = open_file_descriptor(path, O_RDONLY);
  if (!fd) return std::unexpected(os_error(fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(os_error(errno));
  // Opening a directory read-only succeeds on POSIX, so it is turned down here and not at the
  // first read.
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
  ByteStream s;
  s.fd_ = std::move(*fd);
  s.size_ = static_cast<uint64_t>(st.st_size);
  s.buf_.resize(kChunk);
  s.data_ = s.buf_.data();
  return s;
}

ByteStream::ByteStream(ByteStream&& o) noexcept { *this = std::move(o); }

ByteStream& ByteStream::operator=(ByteStream&& o) noexcept {
  if (this == &o) return *this;
  fd_ = std::move(o.fd_);
  // Must be worked out before buf_ is moved: a file stream's data_ has to follow its buffer, while
  // a memory stream keeps pointing at the outside block.
  bool own = !o.buf_.empty() && o.data_ == o.buf_.data();
  buf_ = std::move(o.buf_);
  data_ = own ? buf_.data() : o.data_;
  begin_ = o.begin_;
  end_ = o.end_;
  consumed_ = o.consumed_;
  size_ = o.size_;
  eof_ = o.eof_;
  return *this;
}

Result<bool> ByteStream::fill_more() {
  if (eof_) return false;
  // Make room: move the unread bytes to the front, or grow when they fill the buffer.
  if (begin_ > 0 && (begin_ >= buf_.size() / 2 || end_ == buf_.size())) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Still full only when begin_ was 0 and the move above had nothing to drop. Without room, read
  // would be asked for zero bytes and its 0 taken for the end of the file.
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
  data_ = buf_.data();
  for (;;) {
    ssize_t n = ::read(fd_.get(), buf_.data() + end_, buf_.size() - end_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    end_ += static_cast<size_t>(n);
    return true;
  }
}

Result<bool> ByteStream::ensure(size_t n) {
  while (end_ - begin_ < n) {
    if (!is_memory() && buf_.size() - begin_ < n) {
      // Grow so that the wanted bytes fit after compaction.
      size_t want = n + kChunk;
      if (buf_.size() < want) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        buf_.resize(want);
        data_ = buf_.data();
      }
    }
    bool more = KV_TRY(fill_more());
    if (!more) return false;
  }
  return true;
}

Result<std::string_view> ByteStream::prefix() {
  // The bool is dropped because input shorter than kPrefix is no error; it gives a shorter view.
  KV_TRY(ensure(kPrefix));
  std::string_view a = available();
  return a.substr(0, kPrefix);
}

Result<std::string_view> ByteStream::read_exact(size_t n) {
  bool ok = KV_TRY(ensure(n));
  if (!ok) {
    // The partial bytes are gone, as with any short read.
    consume(end_ - begin_);
    return std::unexpected(Error(std::string(kUnexpectedEof)));
  }
  std::string_view v(data_ + begin_, n);
  consume(n);
  return v;
}

Result<std::optional<std::string_view>> ByteStream::next_line(size_t max_len,
                                                              std::string_view too_long) {
  size_t scanned = 0;
  for (;;) {
    std::string_view a = available();
    const void* hit = a.size() > scanned ? std::memchr(a.data() + scanned, '\n', a.size() - scanned)
                                         : nullptr;
    if (hit) {
      size_t len = static_cast<size_t>(static_cast<const char*>(hit) - a.data()) + 1;
      if (len > max_len) return std::unexpected(Error(std::string(too_long)));
      std::string_view line = a.substr(0, len);
      consume(len);
      return std::optional<std::string_view>(line);
    }
    if (a.size() > max_len) return std::unexpected(Error(std::string(too_long)));
    // Counted from begin_, so it stays right when fill_more moves the bytes, and a long line is
    // not searched again from its start.
    scanned = a.size();
    bool more = KV_TRY(fill_more());
    if (!more) {
      a = available();
      if (a.empty()) return std::optional<std::string_view>();
      consume(a.size());
      return std::optional<std::string_view>(a);
    }
  }
}

}  // namespace kv::formats
