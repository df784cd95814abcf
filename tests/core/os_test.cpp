#include "core/os.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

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

}  // namespace
}  // namespace kv
