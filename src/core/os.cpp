#include "core/os.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kv {

std::string os_message(int err) {
  char buf[256];
  // GNU strerror_r returns the text (possibly not in buf).
  return strerror_r(err, buf, sizeof buf);
}

std::string os_message_numbered(int err) {
  return os_message(err) + " (os error " + std::to_string(err) + ")";
}

void FileDescriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int FileDescriptor::close() {
  if (fd_ < 0) return 0;
  int r = ::close(std::exchange(fd_, -1));
  return r == 0 ? 0 : errno;
}

std::expected<FileDescriptor, int> open_file_descriptor(const std::string& path, int flags,
                                                        mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return FileDescriptor(fd);
}

void release_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

Error file_error(std::string_view path, Error cause) { return std::move(cause.prefix(path)); }

namespace {

Error os_text(int err, OsText text) {
  return Error(text == OsText::Numbered ? os_message_numbered(err) : os_message(err));
}

// A folder keeps the operating system's own refusal; anything else that is no regular file gets
// ours.
std::unexpected<Error> not_regular(mode_t mode, OsText text) {
  if (S_ISDIR(mode)) return std::unexpected(os_text(EISDIR, text));
  return fail(std::string(kNotRegularFile));
}

}  // namespace

Result<InputFile> open_input_file(const std::string& path, OsText text) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_text(errno, text));
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode, text);
  // The name may have been replaced by a FIFO since: the open must not wait for a writer.
  auto fd = open_file_descriptor(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::unexpected(os_text(fd.error(), text));
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(os_text(errno, text));
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode, text);
  const int flags = ::fcntl(fd->get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(os_text(errno, text));
  return InputFile{std::move(*fd), static_cast<uint64_t>(st.st_size)};
}

Result<std::string> read_whole_file(const std::string& path, const ReadLimit& limit) {
  InputFile file = KV_TRY(in_file(open_input_file(path), path));
  std::string text;
  // The size is a hint only (the file may change): room for what it says, within the limit.
  text.reserve(static_cast<size_t>(std::min(file.size, limit.bytes) + 1));
  char buf[8192];
  for (;;) {
    // Never ask for more than one byte past the limit: that byte alone proves the file too large.
    const uint64_t room = limit.bytes - std::min<uint64_t>(text.size(), limit.bytes) + 1;
    ssize_t n =
        ::read(file.fd.get(), buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, room)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(file_error(path, os_error(errno)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > limit.bytes) return fail(std::string(limit.over));
  }
  return text;
}

}  // namespace kv
