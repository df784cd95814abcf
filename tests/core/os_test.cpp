#include "core/os.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "support/case_name.h"
#include "support/fails_with.h"
#include "support/fifo.h"
#include "support/scratch.h"

namespace kv {
namespace {

TEST(OsMessage, PlainAndNumberedForms) {
  EXPECT_EQ(os_message(ENOENT), "No such file or directory");
  EXPECT_EQ(os_message_numbered(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(EISDIR).joined(), "Is a directory");
}

bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptor, ClosesWhenDroppedAndMovesOwnership) {
  auto missing = open_file_descriptor("/nonexistent/kv", O_RDONLY);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);

  int raw = -1;
  {
    auto fd = open_file_descriptor("/dev/null", O_RDONLY);
    ASSERT_TRUE(fd);
    raw = fd->get();
    EXPECT_TRUE(fd_open(raw));
    EXPECT_NE(::fcntl(raw, F_GETFD) & FD_CLOEXEC, 0);
    FileDescriptor moved = std::move(*fd);
    EXPECT_FALSE(fd->is_open());
    EXPECT_EQ(moved.get(), raw);
  }
  EXPECT_FALSE(fd_open(raw));

  auto fd = open_file_descriptor("/dev/null", O_RDONLY);
  ASSERT_TRUE(fd);
  raw = fd->get();
  EXPECT_EQ(fd->close(), 0);
  EXPECT_FALSE(fd_open(raw));
  EXPECT_EQ(fd->close(), 0);  // nothing left to close
}

using test::FailsWith;
using test::Succeeds;

// What stands at a path, made in the test's folder; the text the open must refuse it with ("" for
// a regular file, which opens).
struct InputCase {
  std::string what;
  std::function<std::string(const test::ScratchDir&)> make;
  std::string cause;
};

std::string unix_socket(const test::ScratchDir& dir) {
  const std::string p = dir.path("sock");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  p.copy(addr.sun_path, sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << p;
  ::close(fd);
  return p;
}

class OpenInputFile : public ::testing::TestWithParam<InputCase> {};

TEST_P(OpenInputFile, OpensOnlyRegularFilesAndNeverWaits) {
  const test::ScratchDir dir;
  const std::string p = GetParam().make(dir);
  const auto start = std::chrono::steady_clock::now();
  auto file = open_input_file(p);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  if (GetParam().cause.empty()) {
    ASSERT_THAT(file, Succeeds());
    EXPECT_EQ(file->size, 5u);
    // Reads block again once opened, as plain reads expect.
    EXPECT_EQ(::fcntl(file->fd.get(), F_GETFL) & O_NONBLOCK, 0);
  } else {
    EXPECT_THAT(file, FailsWith(GetParam().cause));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OpenInputFile,
    ::testing::Values(
        InputCase{"regular file",
                  [](const test::ScratchDir& d) { return d.write("a.asc", "12345"); }, ""},
        InputCase{"link to a regular file",
                  [](const test::ScratchDir& d) {
                    std::filesystem::create_symlink(d.write("a.asc", "12345"), d.path("l.asc"));
                    return d.path("l.asc");
                  },
                  ""},
        InputCase{"missing file", [](const test::ScratchDir& d) { return d.path("none"); },
                  "No such file or directory"},
        InputCase{"folder", [](const test::ScratchDir& d) { return d.dir().string(); },
                  "Is a directory"},
        InputCase{"character device",
                  [](const test::ScratchDir&) { return std::string("/dev/null"); },
                  std::string(kNotRegularFile)},
        InputCase{"link to dev zero",
                  [](const test::ScratchDir& d) {
                    std::filesystem::create_symlink("/dev/zero", d.path("zero.dbc"));
                    return d.path("zero.dbc");
                  },
                  std::string(kNotRegularFile)},
        InputCase{"socket", unix_socket, std::string(kNotRegularFile)}),
    test::NameFromWhat{});

TEST(OpenInputFile, RefusesAFifoWithoutWaitingForAWriter) {
  const test::ScratchDir dir;
  const test::Fifo fifo(dir.path("pipe.asc"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(open_input_file(fifo.path()), FailsWith(std::string(kNotRegularFile)));
  EXPECT_THAT(open_input_file(fifo.path(), OsText::Numbered),
              FailsWith(std::string(kNotRegularFile)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The numbered form is for the operating system's own texts.
  EXPECT_THAT(open_input_file(dir.path("none"), OsText::Numbered),
              FailsWith("No such file or directory (os error 2)"));
}

TEST(ReadWholeFile, BoundIsCheckedWhileReading) {
  const test::ScratchDir dir;
  const ReadLimit limit{100, "太大"};
  EXPECT_EQ(read_whole_file(dir.write("exact", std::string(100, 'x')), limit).value(),
            std::string(100, 'x'));
  EXPECT_THAT(read_whole_file(dir.write("over", std::string(101, 'x')), limit), FailsWith("太大"));
  EXPECT_EQ(read_whole_file(dir.write("empty", ""), limit).value(), "");

  // A sparse file of 2 GiB is refused after the limit and one byte, not read through.
  const std::string sparse = dir.write("sparse", "");
  ASSERT_EQ(::truncate(sparse.c_str(), 2ll << 30), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(read_whole_file(sparse, {1 << 20, "太大"}), FailsWith("太大"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // The file's failures name it.
  EXPECT_THAT(read_whole_file(dir.path("none"), limit),
              FailsWith(dir.path("none") + " · No such file or directory"));
  EXPECT_THAT(read_whole_file("/dev/zero", limit), FailsWith("/dev/zero · 不是普通文件"));
}

}  // namespace
}  // namespace kv
