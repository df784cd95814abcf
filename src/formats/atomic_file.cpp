/*
 * Writes a file through a buffered descriptor sink and puts it in place by renaming a finished
 * temporary file. The sink keeps its first failure and ignores later writes, so a producer may
 * check once at the end. Flush, sync, close and rename run in that order, and the rename happens
 * only if all before it succeeded.
 */
#include "formats/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kv::formats {

Error os_error(int err) { return Error(std::system_category().message(err)); }

void FileSink::write_through(std::string_view bytes) {
  // The system may accept fewer bytes than asked, so the loop goes on with the remainder; an
  // interrupted call is simply repeated.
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
    // Buffered bytes come earlier in the file, so they must go out before a large write bypasses
    // the buffer.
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
  // After a seek back to 0 in a 5000-byte file, 100 buffered bytes still leave the end at 5000.
  uint64_t here = position();
  return here > end_ ? here : end_;
}

void FileSink::seek(uint64_t pos) {
  // Buffered bytes belong at the old offset and must be written before it moves.
  flush();
  if (failed()) return;
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
    set_failure(os_error(errno));
    return;
  }
  file_pos_ = pos;
}

std::string temp_path(std::string_view target, uint64_t pid) {
  size_t slash = target.rfind('/');
  size_t name_at = slash == target.npos ? 0 : slash + 1;
  std::string_view name = target.substr(name_at);
  std::string out(target);
  std::string suffix = std::to_string(pid) + ".tmp";
  size_t dot = name.rfind('.');
  // A leading dot starts no extension: ".conf" with pid 42 gives ".conf.42.tmp", while "a.tar.gz"
  // gives "a.tar.42.tmp".
  if (name == "." || name == ".." || dot == name.npos || dot == 0) {
    out += '.';
    out += suffix;
  } else {
    out.resize(name_at + dot + 1);
    out += suffix;
  }
  return out;
}

Result<void> write_atomic(const std::string& target,
                          const std::function<Result<void>(ByteSink&)>& produce) {
  std::string temp = temp_path(target, static_cast<uint64_t>(::getpid()));
  // O_EXCL refuses an existing file, and this early return leaves that file untouched.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));

  std::optional<Error> failure;
  auto note = [&](Error e) {
    if (!failure) failure = std::move(e);
  };
  {
    FileSink sink(fd);
    Result<void> produced = produce(sink);
    // A write failure of the sink happened before anything the producer reports after it.
    if (sink.failed()) note(sink.status().error());
    if (!produced) note(produced.error());
    if (!failure) {
      sink.flush();
      if (sink.failed()) note(sink.status().error());
    }
  }
  if (!failure && ::fsync(fd) != 0) note(os_error(errno));
  int closed = ::close(fd);
  if (!failure && closed != 0) note(os_error(errno));
  if (!failure && ::rename(temp.c_str(), target.c_str()) != 0) note(os_error(errno));
  if (failure) {
    ::unlink(temp.c_str());  // best effort: the outcome of the removal is not reported
    return std::unexpected(std::move(*failure));
  }
  return {};
}

}  // namespace kv::formats
