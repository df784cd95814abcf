#include "core/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/os.h"
#include "core/text.h"
#include "support/fails_with.h"
#include "support/fifo.h"
#include "support/file_size_limit.h"
#include "support/scratch.h"

#ifdef KV_WITHOUT_NAMELESS_FILES
// How many opens for a nameless file the shim of this build refused.
extern "C" unsigned long kv_nameless_opens_refused();
#endif

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::FailsWith;
using test::Succeeds;

TEST(TempPath, RandomTokenBesideTheTargetWithinTheNameLimit) {
  EXPECT_EQ(temp_path("run.json", 0x3fa9c20e5d17b864), "run.kv-3fa9c20e5d17b864.tmp");
  EXPECT_EQ(temp_path("notes", 1), "notes.kv-0000000000000001.tmp");
  EXPECT_EQ(temp_path("/d.x/notes", 1), "/d.x/notes.kv-0000000000000001.tmp");
  EXPECT_EQ(temp_path("a/.bashrc", 1), "a/.bashrc.kv-0000000000000001.tmp");
  EXPECT_EQ(temp_path("a.b.c", 1), "a.b.kv-0000000000000001.tmp");

  // 85 Chinese characters (255 bytes) are a legal name; the temporary name is cut to the limit at a
  // character boundary, never inside one.
  std::string name;
  for (int i = 0; i < 85; ++i) name += "数";
  const std::string temp = temp_path("/tmp/" + name, 7);
  const std::string temp_name = temp.substr(5);
  EXPECT_LE(temp_name.size(), 255u);
  EXPECT_TRUE(utf8_valid(temp_name));
  EXPECT_TRUE(is_temp_name(temp_name));
  EXPECT_TRUE(temp_name.starts_with("数数"));
}

TEST(TempPath, OnlyTheWritersOwnPatternCountsAsATemporaryFile) {
  EXPECT_TRUE(is_temp_name("run.kv-3fa9c20e5d17b864.tmp"));
  EXPECT_TRUE(is_temp_name(".bashrc.kv-0000000000000001.tmp"));
  for (const char* other :
       {"run.77.tmp", "run.kv-3FA9C20E5D17B864.tmp", "run.kv-3fa9c20e5d17b86.tmp",
        "run.kv-3fa9c20e5d17b864.tmpx", ".kv-3fa9c20e5d17b864.tmp", "run.tmp"})
    EXPECT_FALSE(is_temp_name(other)) << other;
}

class AtomicFile : public test::ScratchTest {
 protected:
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static Result<void> write_text(const std::string& target, std::string_view text) {
    return write_atomic(target, [&](ByteSink& sink) -> Result<void> {
      sink.write(text);
      return sink.status();
    });
  }
  // Every temporary file of the writer's pattern in the folder.
  size_t temps() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir()))
      n += is_temp_name(e.path().filename().string());
    return n;
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
};

TEST_F(AtomicFile, StaleTemporaryFilesAreRemovedAndLiveOnesKept) {
  const std::string target = write("p.kvp", "old");
  // Left by writes that died: our pattern, nobody holds them.
  write("p.kv-00000000000000aa.tmp", "stale");
  write("other.kv-00000000000000bb.tmp", "stale");
  // A write running in another process holds its temporary file locked.
  const std::string live = write("q.kv-00000000000000cc.tmp", "running");
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // An open file description of its own, as another process has.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_THAT(write_text(target, "new"), Succeeds());
  EXPECT_EQ(read(target), "new");
  EXPECT_FALSE(fs::exists(path("p.kv-00000000000000aa.tmp")));
  EXPECT_FALSE(fs::exists(path("other.kv-00000000000000bb.tmp")));
  EXPECT_EQ(read(live), "running");
  EXPECT_EQ(temps(), 1u);
  ::close(held);
}

TEST_F(AtomicFile, ALeftoverNamedWithThisProcessIdIsNoObstacle) {
  const std::string target = write("p.kvp", "old");
  const std::string by_pid = write("p." + std::to_string(::getpid()) + ".tmp", "leftover");
  ASSERT_THAT(write_text(target, "new"), Succeeds());
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(read(by_pid), "leftover");
}

TEST_F(AtomicFile, ALongLegalNameCanBeWritten) {
  std::string name;
  for (int i = 0; i < 82; ++i) name += "数";
  name += ".kvp";  // 250 bytes
  ASSERT_THAT(write_text(path(name), "content"), Succeeds());
  EXPECT_EQ(read(path(name)), "content");
  EXPECT_EQ(temps(), 0u);
}

TEST_F(AtomicFile, AReplacedFileKeepsItsPermissionsAndTheTemporaryFileIsPrivate) {
  const std::string target = write("secret.dbc", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  mode_t while_written = 0;
  ASSERT_THAT(write_atomic(target,
                           [&](ByteSink& sink) -> Result<void> {
                             for (const auto& e : fs::directory_iterator(dir()))
                               if (is_temp_name(e.path().filename().string()))
                                 while_written = mode_of(e.path());
                             sink.write("new");
                             return sink.status();
                           }),
              Succeeds());
  EXPECT_EQ(while_written, 0600u);
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(read(target), "new");

  // A new file gets what any newly created file gets here.
  const std::string fresh = path("fresh.txt");
  ASSERT_THAT(write_text(fresh, "x"), Succeeds());
  const int fd = ::open(path("plain").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(mode_of(fresh), mode_of(path("plain")));
}

TEST_F(AtomicFile, ALinkStaysALinkAndItsFileIsReplaced) {
  fs::create_directories(dir() / "real");
  const std::string file = write("real/db.dbc", "old");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  fs::create_symlink("real/db.dbc", dir() / "link.dbc");  // relative to the link's folder
  fs::create_symlink(dir() / "link.dbc", dir() / "chain.dbc");

  ASSERT_THAT(write_text(path("chain.dbc"), "new"), Succeeds());
  EXPECT_TRUE(fs::is_symlink(dir() / "chain.dbc"));
  EXPECT_TRUE(fs::is_symlink(dir() / "link.dbc"));
  EXPECT_EQ(read(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(temps(), 0u);

  // A link to a file not yet there makes that file.
  fs::create_symlink("real/later.asc", dir() / "dangling.asc");
  ASSERT_THAT(write_text(path("dangling.asc"), "made"), Succeeds());
  EXPECT_TRUE(fs::is_symlink(dir() / "dangling.asc"));
  EXPECT_EQ(read(dir() / "real" / "later.asc"), "made");

  fs::create_symlink("loop.asc", dir() / "loop.asc");
  EXPECT_THAT(write_text(path("loop.asc"), "x"),
              FailsWith(path("loop.asc") + " · Too many levels of symbolic links"));
}

TEST_F(AtomicFile, ATargetThatIsNoRegularFileIsRefused) {
  const test::Fifo fifo(path("pipe.asc"));
  EXPECT_THAT(write_text(fifo.path(), "x"), FailsWith(fifo.path() + " · 不是普通文件"));
  EXPECT_EQ(fs::status(fifo.path()).type(), fs::file_type::fifo);
  fs::create_directories(dir() / "folder");
  EXPECT_THAT(write_text(path("folder"), "x"), FailsWith(path("folder") + " · Is a directory"));
  EXPECT_EQ(temps(), 0u);
}

// The write and seek failures the file system gives part-way, and the content's own.
TEST_F(AtomicFile, AFailurePartWayKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const std::string target = write("export.blf", "old");

  // Writes past a small file-size limit fail as on a full disk (EFBIG instead of ENOSPC).
  Result<void> too_big;
  {
    const test::FileSizeLimit full(64 * 1024);
    too_big = write_text(target, std::string(200 * 1024, 'x'));
  }
  EXPECT_THAT(too_big, FailsWith(target + " · File too large"));
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(temps(), 0u);

  // A seek the system refuses, as the BLF writer's return to its header could meet.
  auto bad_seek = write_atomic(target, [](ByteSink& sink) -> Result<void> {
    sink.write("header");
    sink.seek(UINT64_MAX);
    return sink.status();
  });
  EXPECT_THAT(bad_seek, FailsWith(target + " · Invalid argument"));
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(temps(), 0u);

  auto refused = write_atomic(target, [](ByteSink& sink) -> Result<void> {
    sink.write(std::string(20'000, 'z'));
    return fail("CAN 数据长度非法");
  });
  EXPECT_THAT(refused, FailsWith("CAN 数据长度非法"));
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(temps(), 0u);
}

// Another program saves once into `target`'s folder (sweeping it for leftovers) and ends.
void save_in_another_process(const std::string& target) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const bool saved = write_atomic(target, [](ByteSink& sink) -> Result<void> {
                         sink.write("other");
                         return sink.status();
                       }).has_value();
    ::_exit(saved ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The other program's sweep runs at the two moments a careless writer leaves its temporary file
// unguarded: right after it appears under its name, and between the finished content and the
// rename.
TEST_F(AtomicFile, ASweepByAnotherProcessNeverTakesARunningWrite) {
  const std::string target = write("a1.dbc", "old");
  const std::string other = path("a2.dbc");
  int named = 0, complete = 0;
  WriteHolds holds;
  holds.named = [&](const std::string& temp) {
    ++named;
    save_in_another_process(other);
    EXPECT_TRUE(fs::exists(temp)) << "taken for a leftover right after it was named";
  };
  holds.complete = [&] {
    ++complete;
    save_in_another_process(other);
  };
  EXPECT_THAT(write_atomic(
                  target,
                  [](ByteSink& sink) -> Result<void> {
                    sink.write("new");
                    return sink.status();
                  },
                  holds),
              Succeeds());
  EXPECT_EQ(named, 1);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(read(other), "other");
  EXPECT_EQ(temps(), 0u);
}

// Two programs saving side by side into one folder, each into its own file: neither may take the
// other's running write for a leftover. Each child saves many times and exits with its count of
// failed saves.
TEST_F(AtomicFile, TwoProcessesSavingIntoOneFolderNeverFail) {
  constexpr int kSaves = 1000;
  pid_t children[2];
  for (int w = 0; w < 2; ++w) {
    const std::string target = path("a" + std::to_string(w) + ".dbc");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < kSaves; ++i) failed += !write_text(target, std::to_string(i));
      ::_exit(failed > 100 ? 100 : failed);
    }
    children[w] = pid;
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "saves that failed";
  }
  EXPECT_EQ(read(path("a0.dbc")), std::to_string(kSaves - 1));
  EXPECT_EQ(read(path("a1.dbc")), std::to_string(kSaves - 1));
  EXPECT_EQ(temps(), 0u);
}

#ifdef KV_WITHOUT_NAMELESS_FILES
// This build runs the cases above as on a file system without nameless files: each write asks for
// one, is refused, and is written under a name of its own instead.
TEST_F(AtomicFile, ThisBuildWritesWithoutNamelessFiles) {
  const unsigned long before = kv_nameless_opens_refused();
  ASSERT_THAT(write_text(path("p.kvp"), "new"), Succeeds());
  EXPECT_EQ(read(path("p.kvp")), "new");
  EXPECT_EQ(kv_nameless_opens_refused(), before + 1);
  EXPECT_EQ(temps(), 0u);
}
#endif

}  // namespace
}  // namespace kv
