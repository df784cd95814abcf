#include "core/os.h"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace kv
