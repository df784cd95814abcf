// A FIFO for tests of code that must refuse one at once instead of waiting in its open for a
// writer. Should the code under test wait anyway, a watchdog opens the write end after a grace
// time and closes it again, so the waiting open returns (reading an empty file) and the test fails
// on its outcome instead of hanging the run.
//
//   const Fifo fifo(path("pipe.asc"));
//   EXPECT_THAT(open_log_file(fifo.path()), FailsWith(HasSubstr("不是普通文件")));
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace kv::test {

class Fifo {
 public:
  explicit Fifo(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) ADD_FAILURE() << "cannot make the FIFO " << path_;
    watchdog_ = std::jthread([p = path_](std::stop_token stop) {
      using namespace std::chrono_literals;
      const auto grace = std::chrono::steady_clock::now() + 2s;
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(20ms);
        if (std::chrono::steady_clock::now() < grace) continue;
        // Succeeds only while a reader waits in its open.
        int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    });
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::jthread watchdog_;
};

}  // namespace kv::test
