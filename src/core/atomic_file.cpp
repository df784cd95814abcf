#include "core/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/os.h"

namespace kv {

std::string temp_path(std::string_view target, uint64_t pid) {
  size_t slash = target.rfind('/');
  size_t name_at = slash == target.npos ? 0 : slash + 1;
  std::string_view name = target.substr(name_at);
  std::string out(target);
  std::string suffix = std::to_string(pid) + ".tmp";
  size_t dot = name.rfind('.');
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

}  // namespace kv
