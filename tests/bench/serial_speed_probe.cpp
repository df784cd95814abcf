// Reads a terminal's exact line speed through termios2, whose kernel header clashes with the C
// library's <termios.h>; the tests that need it declare the function themselves.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace kv::devices::testing {

uint32_t serial_speed(int fd) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

}  // namespace kv::devices::testing
