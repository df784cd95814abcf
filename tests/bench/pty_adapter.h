// A pseudo-terminal pair standing in for an SLCAN adapter on a serial port: the device opens
// the slave by its path, and a scripted adapter on the master answers each command line and
// keeps every byte it received.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace kv::devices::testing {

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("no pseudo-terminal");
    slave_path_ = ::ptsname(master_);
    // Held open so the master never sees a hang-up between the device's opens.
    slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave_ < 0) throw std::runtime_error("cannot open " + slave_path_);
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slave_path() const { return slave_path_; }

  // Writes everything to the master (what the adapter sends).
  void send(const std::string& bytes) const {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + at, bytes.size() - at);
      if (n > 0) {
        at += static_cast<size_t>(n);
      } else {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 10);
      }
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

// Reads the master on a thread; each CR-ended line it receives goes through `answer`, whose
// bytes it sends back.
class ScriptedAdapter {
 public:
  using Answer = std::function<std::string(const std::string& line)>;

  ScriptedAdapter(const Pty& pty, Answer answer) : pty_(pty), answer_(std::move(answer)) {
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedAdapter() { stop(); }

  // Stops after reading what is still waiting; returns everything received.
  std::string stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    std::lock_guard l(mutex_);
    return received_;
  }
  std::string received() {
    std::lock_guard l(mutex_);
    return received_;
  }

 private:
  void run() {
    std::string line;
    for (;;) {
      const bool stopping = stop_.load();
      char buf[256];
      const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) {
          {
            std::lock_guard l(mutex_);
            received_ += buf[i];
          }
          if (buf[i] != '\r') {
            line += buf[i];
            continue;
          }
          if (answer_) pty_.send(answer_(line));
          line.clear();
        }
        continue;
      }
      if (stopping) return;
      pollfd p{pty_.master(), POLLIN, 0};
      ::poll(&p, 1, 5);
    }
  }

  const Pty& pty_;
  Answer answer_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace kv::devices::testing
