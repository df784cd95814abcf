#include "bench/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "bench/sysfs.h"

namespace kv::devices {

namespace {

struct StandardSpeed {
  uint32_t rate;
  speed_t code;
};
constexpr StandardSpeed kStandardSpeeds[] = {
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000}};

int poll_for(int fd, short events, std::chrono::milliseconds wait) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(wait.count()));
  } while (r < 0 && errno == EINTR);
  return r;
}

class TermiosPort final : public SerialPort {
 public:
  explicit TermiosPort(FileDescriptor fd) : fd_(std::move(fd)) {}

  Result<size_t> waiting() override {
    int n = 0;
    if (::ioctl(fd_.get(), FIONREAD, &n) != 0) return fail(os_error(errno));
    return static_cast<size_t>(n);
  }

  Result<size_t> read(std::span<uint8_t> into) override {
    if (into.empty()) return size_t{0};
    for (bool waited = false;; waited = true) {
      const ssize_t n = ::read(fd_.get(), into.data(), into.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return fail(os_error(errno));
      if (waited) return size_t{0};
      const int r = poll_for(fd_.get(), POLLIN, kTimeout);
      if (r < 0) return fail(os_error(errno));
      if (r == 0) return size_t{0};
    }
  }

  Result<void> write_all(std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n > 0) {
        bytes = bytes.subspan(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return fail(os_error(errno));
      const int r = poll_for(fd_.get(), POLLOUT, kTimeout);
      if (r < 0) return fail(os_error(errno));
      if (r == 0) return fail(os_error(ETIMEDOUT));
    }
    return {};
  }

  // Never tcdrain: it has no time limit, and a stuck adapter would hold the caller forever.
  Result<bool> drain(SerialClock::time_point deadline) override {
    for (;;) {
      int queued = 0;
      if (::ioctl(fd_.get(), TIOCOUTQ, &queued) != 0) return fail(os_error(errno));
      if (queued == 0) return true;
      if (SerialClock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  Result<void> discard(Queue queue) override {
    const int which = queue == Queue::Input    ? TCIFLUSH
                      : queue == Queue::Output ? TCOFLUSH
                                               : TCIOFLUSH;
    if (::tcflush(fd_.get(), which) != 0) return fail(os_error(errno));
    return {};
  }

 private:
  FileDescriptor fd_;
};

Result<void> make_raw(int fd, uint32_t rate) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return fail(os_error(errno));
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  const StandardSpeed* standard = nullptr;
  for (const StandardSpeed& s : kStandardSpeeds) {
    if (s.rate == rate) standard = &s;
  }
  if (standard && ::cfsetspeed(&t, standard->code) != 0) return fail(os_error(errno));
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail(os_error(errno));
  if (!standard) {
    if (const int err = set_custom_serial_speed(fd, rate)) return fail(os_error(err));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<SerialPort>> open_serial_port(const std::string& path, uint32_t rate) {
  auto fd = open_file_descriptor(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (!fd) return fail(os_error(fd.error()));
  KV_CHECK(make_raw(fd->get(), rate));
  return std::unique_ptr<SerialPort>(std::make_unique<TermiosPort>(std::move(*fd)));
}

std::vector<std::string> list_serial_ports(const std::string& sysfs) {
  const std::string tty = sysfs + "/class/tty";
  std::vector<std::string> ports;
  for (const std::string& name : sysfs_entries(tty)) {
    const std::string dir = tty + "/" + name;
    if (!sysfs_exists(dir + "/device")) continue;
    if (sysfs_attribute(dir + "/type") == "0") continue;
    ports.push_back("/dev/" + name);
  }
  return ports;
}

}  // namespace kv::devices
