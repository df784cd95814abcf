#include "core/sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/os.h"

namespace kv {

void MemorySink::write(std::string_view bytes) {
  if (failed()) return;
  if (pos_ >= out_.size()) {  // at the end (or the text was cut behind the sink's back)
    pos_ = out_.size();
    out_.append(bytes);
  } else {
    size_t over = std::min(bytes.size(), out_.size() - pos_);
    std::memcpy(out_.data() + pos_, bytes.data(), over);
    out_.append(bytes.substr(over));
  }
  pos_ += bytes.size();
}

void MemorySink::seek(uint64_t pos) {
  if (failed()) return;
  if (pos > out_.size()) out_.resize(pos, '\0');
  pos_ = pos;
}

void FileSink::write_through(std::string_view bytes) {
  while (!bytes.empty() && !failed()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      set_failure(os_error(errno));
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    file_pos_ += static_cast<uint64_t>(n);
    if (file_pos_ > end_) end_ = file_pos_;
  }
}

void FileSink::write(std::string_view bytes) {
  if (failed()) return;
  if (bytes.size() >= kBuffer) {
    flush();
    write_through(bytes);
    return;
  }
  if (buf_.size() + bytes.size() > kBuffer) flush();
  buf_.append(bytes);
}

void FileSink::flush() {
  if (failed() || buf_.empty()) {
    buf_.clear();
    return;
  }
  std::string pending;
  pending.swap(buf_);
  write_through(pending);
  pending.clear();
  buf_.swap(pending);
}

uint64_t FileSink::end() const {
  uint64_t here = position();
  return here > end_ ? here : end_;
}

void FileSink::seek(uint64_t pos) {
  flush();
  if (failed()) return;
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
    set_failure(os_error(errno));
    return;
  }
  file_pos_ = pos;
}

}  // namespace kv
