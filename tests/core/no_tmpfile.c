/* Stands in for a file system without nameless files: an open that asks for one (O_TMPFILE)
 * fails as the kernel fails it there, with EOPNOTSUPP, and is counted; every other open goes to
 * the system unchanged. Linked into a second build of the atomic file tests alone, whose writes
 * therefore take the writer's named route. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

static unsigned long refused;

unsigned long kv_nameless_opens_refused(void) {
  return __atomic_load_n(&refused, __ATOMIC_SEQ_CST);
}

static int open_at(int dir, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    __atomic_add_fetch(&refused, 1, __ATOMIC_SEQ_CST);
    errno = EOPNOTSUPP;
    return -1;
  }
  return (int)syscall(SYS_openat, dir, path, flags, mode);
}

/* The mode argument is there only with O_CREAT or O_TMPFILE. */
#define MODE_ARG(flags, mode)                                  \
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) { \
    va_list args;                                              \
    va_start(args, flags);                                     \
    mode = va_arg(args, mode_t);                               \
    va_end(args);                                              \
  }

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode)
  return open_at(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode)
  return open_at(AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode)
  return open_at(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode)
  return open_at(dir, path, flags, mode);
}
