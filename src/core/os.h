// The operating system's side of files: an owner of an open file descriptor, and the texts of its
// error numbers. Two text forms exist on purpose: the plain text ("No such file or directory"),
// which the log readers, the file writer and the library pass on, and the numbered text
// ("No such file or directory (os error 2)"), which the readers of whole JSON documents (reports,
// projects, suites) show.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <utility>

#include "core/error.h"

namespace kv {

// "No such file or directory".
std::string os_message(int err);
// "No such file or directory (os error 2)".
std::string os_message_numbered(int err);
// The plain text as an error.
inline Error os_error(int err) { return Error(os_message(err)); }

// Owns one open file descriptor and closes it when dropped.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Closes now; the errno of a failed close, or 0 (also when nothing was open).
  int close();

 private:
  void reset();
  int fd_ = -1;
};

// open(2) with `flags` (O_CLOEXEC added), retried when interrupted; the errno on failure.
std::expected<FileDescriptor, int> open_file_descriptor(const std::string& path, int flags,
                                                        mode_t mode = 0);

}  // namespace kv
