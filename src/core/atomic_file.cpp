#include "core/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include "core/os.h"

namespace kv {

namespace {

constexpr std::string_view kMarker = ".kv-";
constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kTokenDigits = 16;
constexpr size_t kPatternSize = kMarker.size() + kTokenDigits + kSuffix.size();
// Attempts at a free temporary name (a clash of 64 random bits is a sign of something else).
constexpr int kNameAttempts = 16;
// Links followed from the target before giving up, as the system's own path lookup does.
constexpr int kLinkHops = 40;

// The folder part of a path, with its separator ("" for a bare name).
std::string_view folder_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == path.npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string open_folder_name(std::string_view folder) {
  return folder.empty() ? std::string(".") : std::string(folder);
}

// The name without its extension: the part after the last dot, unless that dot is the first
// character ("run.json" -> "run", ".bashrc" and "notes" stay whole).
std::string_view stem_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (name == "." || name == ".." || dot == name.npos || dot == 0) return name;
  return name.substr(0, dot);
}

// At most `max` bytes of `s`, never ending inside a UTF-8 sequence.
std::string_view cut_utf8(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

uint64_t random_token() {
  uint64_t token = 0;
  if (::getrandom(&token, sizeof token, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof token))
    return token;
  // No entropy yet (early boot): distinct enough for a name that is tried again when taken.
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<uint64_t>(now) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(::getpid());
}

// Follows symbolic links at the end of `target`, so that the file a link points to is replaced
// and the link stays. The path is returned as soon as it names no link (or nothing at all).
Result<std::string> resolve_links(const std::string& target) {
  std::string p = target;
  for (int hop = 0;; ++hop) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    if (hop == kLinkHops) return std::unexpected(os_error(ELOOP));
    std::string link(PATH_MAX, '\0');
    ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
    if (n < 0) return std::unexpected(os_error(errno));
    link.resize(static_cast<size_t>(n));
    p = link.starts_with('/') ? link : std::string(folder_of(p)) + link;
  }
}

// Removes the temporary files of this writer's pattern in `folder` that no running write holds
// locked: each was left by a write that died. Nothing here fails the write.
void remove_stale_temps(std::string_view folder) {
  DIR* d = ::opendir(open_folder_name(folder).c_str());
  if (!d) return;
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    if (!is_temp_name(e->d_name)) continue;
    const int fd =
        ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {
    }, named{};
    // Removed only while locked here, and only when the name still means the file locked.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink > 0 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      ::unlinkat(dfd, e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

// The temporary file, created new and locked before it bears its name, and that name.
struct Temp {
  FileDescriptor fd;
  std::string path;
  mode_t created_mode = 0;
};

// Readies the new file before it gets its name: locked for good (the lock is what tells a running
// write from a leftover), the mode it was created with noted, and closed to others.
Result<void> seal(Temp& t) {
  while (::flock(t.fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(t.fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  t.created_mode = st.st_mode & 07777;
  (void)::fchmod(t.fd.get(), 0600);
  return {};
}

// Gives the locked, still nameless file the temporary name: the name appears already locked, so
// another write's sweep never sees it unguarded. False when this system cannot name such a file.
bool name_anonymous(Temp& t, const std::string& target) {
  const std::string by_fd = "/proc/self/fd/" + std::to_string(t.fd.get());
  for (int attempt = 1;; ++attempt) {
    t.path = temp_path(target, random_token());
    if (::linkat(t.fd.get(), "", AT_FDCWD, t.path.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != EEXIST &&
        ::linkat(AT_FDCWD, by_fd.c_str(), AT_FDCWD, t.path.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST || attempt == kNameAttempts) return false;
  }
}

// The same for a file system without nameless files: the file is made under a name outside the
// pattern (same length, ".new" for ".tmp"), locked, then renamed into it without replacing
// anything.
Result<void> name_private(Temp& t, const std::string& target, mode_t mode) {
  for (int attempt = 1;; ++attempt) {
    const uint64_t token = random_token();
    std::string made = temp_path(target, token);
    made.replace(made.size() - kSuffix.size(), kSuffix.size(), ".new");
    auto fd = open_file_descriptor(made, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (!fd) {
      if (fd.error() == EEXIST && attempt < kNameAttempts) continue;
      return std::unexpected(os_error(fd.error()));
    }
    t.fd = std::move(*fd);
    if (auto sealed = seal(t); !sealed) {
      ::unlink(made.c_str());
      return sealed;
    }
    t.path = temp_path(target, token);
    int err = ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, t.path.c_str(), RENAME_NOREPLACE) == 0
                  ? 0
                  : errno;
    // A file system without that rename: the 64 random bits stand in for its refusal to replace.
    if (err == EINVAL || err == ENOSYS)
      err = ::rename(made.c_str(), t.path.c_str()) == 0 ? 0 : errno;
    if (!err) return {};
    ::unlink(made.c_str());
    if (err != EEXIST || attempt == kNameAttempts) return std::unexpected(os_error(err));
  }
}

Result<Temp> create_temp(const std::string& target, mode_t mode, const WriteHolds& holds) {
  Temp t;
  const std::string folder = open_folder_name(folder_of(target));
  auto anonymous = open_file_descriptor(folder, O_WRONLY | O_TMPFILE, mode);
  bool named = false;
  if (anonymous) {
    t.fd = std::move(*anonymous);
    KV_CHECK(seal(t));
    named = name_anonymous(t, target);
  }
  // Any failure of the nameless route (no such files here, no folder, no right to write) is met
  // again, and reported, on the named one.
  if (!named) KV_CHECK(name_private(t, target, mode));
  if (holds.named) holds.named(t.path);
  return t;
}

// Permission bits, and owner and group where the system allows it; best effort, as a file system
// without owners or modes must still take the content.
void keep_attributes(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0)
    (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  (void)::fchmod(fd, old.st_mode & 0777);
}

}  // namespace

std::string temp_path(std::string_view target, uint64_t token) {
  const std::string_view folder = folder_of(target);
  const std::string_view stem = stem_of(target.substr(folder.size()));
  long name_max = ::pathconf(open_folder_name(folder).c_str(), _PC_NAME_MAX);
  if (name_max <= 0 || name_max > NAME_MAX) name_max = NAME_MAX;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(folder);
  out += cut_utf8(stem, static_cast<size_t>(name_max) - kPatternSize);
  out += kMarker;
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(token >> shift) & 0xF];
  out += kSuffix;
  return out;
}

bool is_temp_name(std::string_view name) {
  if (name.size() <= kPatternSize || !name.ends_with(kSuffix)) return false;
  std::string_view tail = name.substr(name.size() - kPatternSize);
  if (!tail.starts_with(kMarker)) return false;
  for (char c : tail.substr(kMarker.size(), kTokenDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<void> write_atomic(const std::string& target,
                          const std::function<Result<void>(ByteSink&)>& produce) {
  return write_atomic(target, produce, WriteHolds{});
}

Result<void> write_atomic(const std::string& target,
                          const std::function<Result<void>(ByteSink&)>& produce,
                          const WriteHolds& holds) {
  auto in_target = [&](Error e) { return std::unexpected(file_error(target, std::move(e))); };
  const std::string real = KV_TRY(in_file(resolve_links(target), target));
  struct stat old {};
  const bool exists = ::stat(real.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return in_target(os_error(EISDIR));
  if (exists && !S_ISREG(old.st_mode)) return in_target(Error(std::string(kNotRegularFile)));

  remove_stale_temps(folder_of(real));
  // A new file is created as any new file would be, to learn the mode it is to have; either is
  // closed to others until complete.
  Temp temp = KV_TRY(in_file(create_temp(real, exists ? 0600 : 0666, holds), target));

  std::optional<Error> failure;
  auto note = [&](Error e) {
    if (!failure) failure = std::move(e);
  };
  {
    FileSink sink(temp.fd.get());
    Result<void> produced = produce(sink);
    // A write failure of the sink happened before anything the producer reports after it.
    if (sink.failed()) note(file_error(target, sink.status().error()));
    if (!produced) note(produced.error());
    if (!failure) {
      sink.flush();
      if (sink.failed()) note(file_error(target, sink.status().error()));
    }
  }
  if (!failure) {
    if (exists) keep_attributes(temp.fd.get(), old);
    else (void)::fchmod(temp.fd.get(), temp.created_mode);
    if (::fsync(temp.fd.get()) != 0) note(file_error(target, os_error(errno)));
  }
  if (failure) {
    ::unlink(temp.path.c_str());  // best effort: the outcome of the removal is not reported
    return std::unexpected(std::move(*failure));
  }
  // The lock stays on until the rename is done, so the finished file is never without it: it
  // belongs to the open file, which this second descriptor keeps open after the close that
  // reports a late write failure.
  const FileDescriptor keeps_lock(::dup(temp.fd.get()));
  if (int err = !keeps_lock.is_open() ? errno : temp.fd.close()) {
    ::unlink(temp.path.c_str());
    return in_target(os_error(err));
  }
  if (holds.complete) holds.complete();
  if (::rename(temp.path.c_str(), real.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.path.c_str());
    return in_target(os_error(err));
  }
  // The rename is durable only once the folder is: a file system that cannot sync folders says so
  // with EINVAL, and then there is nothing more to do.
  auto folder = open_file_descriptor(open_folder_name(folder_of(real)), O_RDONLY | O_DIRECTORY);
  if (folder && ::fsync(folder->get()) != 0 && errno != EINVAL) return in_target(os_error(errno));
  return {};
}

}  // namespace kv
