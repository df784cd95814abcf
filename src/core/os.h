// The operating system's side of files: an owner of an open file descriptor, the texts of its
// error numbers, and the one way an input file is opened. Two text forms exist on purpose: the
// plain text ("No such file or directory"), which the log readers, the file writer and the
// library pass on, and the numbered text ("No such file or directory (os error 2)"), which the
// readers of whole JSON documents (reports, projects, suites) show. A failure that concerns one
// file names it in front of the cause, "{path} · {cause}", unless the caller has a context of its
// own for it ("缺少日志 · {path}").
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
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

// `cause` with the file's path in front: "{path} · {cause}".
Error file_error(std::string_view path, Error cause);
// The same for the failure of `r`; a success passes untouched.
template <class T> Result<T> in_file(Result<T> r, std::string_view path) {
  if (!r) r.error().prefix(path);
  return r;
}

// What a file that is not a regular file (a FIFO, a socket, a device) is refused with.
inline constexpr std::string_view kNotRegularFile = "不是普通文件";

enum class OsText { Plain, Numbered };

// An input file open for reading, and its size when opened.
struct InputFile {
  FileDescriptor fd;
  uint64_t size = 0;
};

// Opens a file the user or a received file named, for reading. Only a regular file is read: a
// FIFO would block the open (and every request queued behind it) forever, a device may never end.
// The file is looked at before it is opened, so no device is opened at all, opened without
// blocking, and looked at again through the descriptor. The failure is the cause alone, for the
// caller to put its context in front: the operating system's text in the `text` form ("Is a
// directory" for a folder), or kNotRegularFile.
Result<InputFile> open_input_file(const std::string& path, OsText text = OsText::Plain);

// Hands the pages of freed memory back to the system. The allocator keeps what a worker thread
// freed for reuse, fragmented across its arenas, so a replaced workspace of a gigabyte would
// otherwise stay resident; called where large data has just been dropped.
void release_free_memory();

// A limit on the bytes read from one file, and the text of a file that exceeds it.
struct ReadLimit {
  uint64_t bytes = 0;
  std::string_view over;
};

// A whole regular file into memory, through an 8 KiB buffer, reading never more than the limit and
// one byte: `limit.over` for a file beyond it (also one that grows while it is read, or is sparse),
// else every failure as "{path} · {cause}".
Result<std::string> read_whole_file(const std::string& path, const ReadLimit& limit);

}  // namespace kv
