#include "bench/sysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/os.h"

namespace kv::devices {

std::vector<std::string> sysfs_entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::ranges::sort(names);
  return names;
}

std::optional<std::string> sysfs_attribute(const std::string& path) {
  auto fd = open_file_descriptor(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::nullopt;
  char buf[4096];
  ssize_t n;
  do {
    n = ::read(fd->get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  std::string text(buf, static_cast<size_t>(n));
  if (const size_t end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

bool sysfs_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace kv::devices
