// Files from outside through the request entry: only regular files are read, and never with a wait
// in the open; whole files are read within their bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/app_fixture.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/db_forms.h"
#include "support/case_name.h"
#include "support/fifo.h"
#include "support/file_size_limit.h"
#include "support/scratch.h"
#include "workspace/library.h"
#include "workspace/project_helpers.h"

namespace kv::app {
namespace {

using namespace kv::app::testing;
using kv::workspace::test::kSmallAsc;
using kv::workspace::test::read_all;
using kv::workspace::test::write_all;
namespace fs = std::filesystem;

json::Value arg_of(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value::object();
}

std::string json_text(std::string_view s) { return json::to_compact(json::Value(std::string(s))); }

class FileActions : public kv::test::ScratchTest {
 protected:
  void SetUp() override { app_ = make_app(); }
  Reply reply(std::string_view action, const std::string& arg = "{}") {
    return answer_request(*app_, action, arg_of(arg));
  }
  std::unique_ptr<App> app_;
};

// A request naming the FIFO at %P and the text it must fail with at once (%P: the FIFO's path).
struct FifoCase {
  std::string what;
  std::string action;
  std::string arg;
  std::string text;
};

std::string fill(std::string pattern, const std::string& path) {
  for (size_t at; (at = pattern.find("%P")) != std::string::npos;) pattern.replace(at, 2, path);
  return pattern;
}

class FifoActions : public FileActions, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoActions, RefuseAFifoAtOnce) {
  const kv::test::Fifo fifo(path("pipe"));
  const FifoCase& c = GetParam();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(reply(c.action, fill(c.arg, json_text(fifo.path()))),
              FailsWith(fill(c.text, fifo.path())));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The workspace lock is free again: the next request is answered.
  EXPECT_THAT(reply("init"), Succeeds());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, FifoActions,
    ::testing::Values(FifoCase{"import", "import", R"({"path":%P})", "%P · 不是普通文件"},
                      FifoCase{"open", "open", R"({"path":%P})", "%P · 不是普通文件"},
                      FifoCase{"dbc", "dbc", R"({"path":%P,"channel":1})", "%P · 不是普通文件"},
                      FifoCase{"logs_add", "logs_add", R"({"paths":[%P]})",
                               "缺少日志 · %P: 不是普通文件"}),
    kv::test::NameFromWhat{});

// A received project can name a FIFO with no mistake of the user's: as its log, as a library log.
TEST_F(FileActions, AReceivedProjectNamingAFifoIsRefusedAtOnce) {
  const kv::test::Fifo fifo(path("pipe.asc"));
  const std::string db = json::to_compact(write_db_json(Db{}));
  write_all(dir() / "log.kvp", R"({"version":2,"db":)" + db + R"(,"log":"pipe.asc"})");
  EXPECT_THAT(reply("open", R"({"path":)" + json_text(path("log.kvp")) + "}"),
              FailsWith("缺少日志 · " + fifo.path() + ": 不是普通文件"));

  write_all(
      dir() / "library.kvp",
      R"({"version":2,"db":)" + db +
          R"(,"assets":{"label":"","logs":[{"name":"p","path":"pipe.asc","asc":"","count":0,"duration":0,"events":[],"view":null}],"sources":[]}})");
  ASSERT_THAT(reply("open", R"({"path":)" + json_text(path("library.kvp")) + "}"), Succeeds());
  write_all(dir() / "bundle.kvp", "old");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(
      reply("save", R"({"path":)" + json_text(path("bundle.kvp")) + R"(,"ui":{},"bundle":true})"),
      FailsWith("缺少日志 · " + fifo.path() + ": 不是普通文件"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(read_all(dir() / "bundle.kvp"), "old");
  EXPECT_THAT(reply("init"), Succeeds());
}

// No real database comes near 64 MiB: a larger file, a sparse one or a link to an endless device is
// refused while it is read, before memory fills.
TEST_F(FileActions, DatabaseFilesAreReadWithinTheirBound) {
  const std::string sparse = write("sparse.dbc", "");
  ASSERT_EQ(::truncate(sparse.c_str(), 2ll << 30), 0);
  fs::create_symlink("/dev/zero", dir() / "zero.dbc");
  const std::string at_limit = write("big.dbc", "");
  ASSERT_EQ(::truncate(at_limit.c_str(), workspace::kDbcFileLimit + 1), 0);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(reply("dbc", R"({"path":)" + json_text(sparse) + R"(,"channel":1})"),
              FailsWith("DBC 文件超过 64 MiB"));
  EXPECT_THAT(reply("dbc", R"({"path":)" + json_text(at_limit) + R"(,"channel":1})"),
              FailsWith("DBC 文件超过 64 MiB"));
  EXPECT_THAT(reply("dbc", R"({"path":)" + json_text(path("zero.dbc")) + R"(,"channel":1})"),
              FailsWith(path("zero.dbc") + " · 不是普通文件"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A write that fails part-way (here: past a file-size limit, as on a full disk) leaves the old file
// and no temporary file, for every action that writes one.
struct WriteCase {
  std::string what;
  std::string action;
  std::string target;
  std::string arg;  // %P: the target's path
};

class FailingWrites : public FileActions, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(FailingWrites, KeepTheOldFileAndLeaveNoTemporaryFile) {
  const WriteCase& c = GetParam();
  const std::string target = write(c.target, "old");
  Reply r;
  {
    const kv::test::FileSizeLimit full(512);
    r = reply(c.action, fill(c.arg, json_text(target)));
  }
  EXPECT_THAT(r, FailsWith(target + " · File too large"));
  EXPECT_EQ(read_all(target), "old");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir())) ++entries;
  EXPECT_EQ(entries, 1u);
  // Without the limit the same request writes the file.
  EXPECT_THAT(reply(c.action, fill(c.arg, json_text(target))), Succeeds());
  EXPECT_NE(read_all(target), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Actions, FailingWrites,
    ::testing::Values(WriteCase{"save", "save", "p.kvp", R"({"path":%P,"ui":{}})"},
                      WriteCase{"save bundle", "save", "b.kvp",
                                R"({"path":%P,"ui":{},"bundle":true})"},
                      WriteCase{"export asc", "export", "e.asc", R"({"path":%P})"},
                      WriteCase{"export blf", "export", "e.blf", R"({"path":%P})"},
                      WriteCase{"export csv", "export", "e.csv", R"({"path":%P})"},
                      WriteCase{"save_dbc", "save_dbc", "m.dbc", R"({"path":%P,"channel":1})"}),
    kv::test::NameFromWhat{});

}  // namespace
}  // namespace kv::app
