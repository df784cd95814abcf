#include "formats/export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/atomic_file.h"
#include "formats/frame_csv.h"
#include "helpers.h"
#include "records/sequence_forms.h"
#include "support/scratch.h"

namespace kv::formats {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::FailsWith;
using test::frame;

// Each test writes into a scratch folder of its own: dir(), path(name).
using AtomicWriter = kv::test::ScratchTest;
using ExportFiles = kv::test::ScratchTest;

std::string read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// How many files and folders `dir` holds: a write leaves its target and nothing beside it.
size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The temporary file this process writes before it replaces `target`.
std::string temp_of(const std::string& target) {
  return temp_path(target, static_cast<uint64_t>(::getpid()));
}

TEST_F(AtomicWriter, WritesLargeContentCompletely) {
  std::string text(10'000, 'x');
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(write_text_file(path("big.txt"), text));
  EXPECT_EQ(read(path("big.txt")), text);
  EXPECT_EQ(entries(dir()), 1u);
}

TEST_F(AtomicWriter, ReplacesTargetInOneStep) {
  ASSERT_TRUE(write_text_file(path("t.txt"), "old"));
  ASSERT_TRUE(write_text_file(path("t.txt"), "new content"));
  EXPECT_EQ(read(path("t.txt")), "new content");
  EXPECT_EQ(entries(dir()), 1u);
}

TEST_F(AtomicWriter, LeftoverTemporaryFilesNeverBlockTheWrite) {
  ASSERT_TRUE(write_text_file(path("t.txt"), "old"));
  // Named with this process's id, as temporary files once were: not ours, left alone.
  const std::string by_pid = path("t." + std::to_string(::getpid()) + ".tmp");
  std::ofstream(by_pid) << "leftover";
  // The writer's own pattern, held by no running write: left by a write that died.
  std::ofstream(temp_of(path("t.txt"))) << "stale";
  auto r = write_text_file(path("t.txt"), "new");
  EXPECT_TRUE(r);
  EXPECT_EQ(read(path("t.txt")), "new");
  EXPECT_EQ(read(by_pid), "leftover");
  EXPECT_FALSE(fs::exists(temp_of(path("t.txt"))));
}

TEST_F(AtomicWriter, FailedRenameKeepsTargetAndRemovesTemporary) {
  fs::create_directories(path("target.txt"));
  std::ofstream(path("target.txt") + "/inside") << "x";
  auto r = write_text_file(path("target.txt"), "data");
  EXPECT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(path("target.txt")));
  EXPECT_EQ(entries(dir()), 1u);
}

TEST_F(AtomicWriter, ContentFailureRemovesTemporary) {
  ASSERT_TRUE(write_text_file(path("t.txt"), "old"));
  auto r = write_atomic(path("t.txt"), [](ByteSink& sink) -> Result<void> {
    sink.write(std::string(20'000, 'z'));
    return fail("boom");
  });
  EXPECT_THAT(r, FailsWith("boom"));
  EXPECT_EQ(read(path("t.txt")), "old");
  EXPECT_EQ(entries(dir()), 1u);
}

TEST_F(AtomicWriter, MissingDirectoryFailsWithTheSystemText) {
  EXPECT_THAT(write_text_file(path("no/such/dir.txt"), "x"),
              FailsWith(path("no/such/dir.txt") + " · No such file or directory"));
}

TEST_F(ExportFiles, ReportExportByExtension) {
  json::Value report = json::Value::object();
  report["a"] = 1;
  const std::string csv = "x,y\n1,2\n";
  ASSERT_TRUE(export_report(path("r.JSON"), report, csv));
  EXPECT_EQ(read(path("r.JSON")), "{\n  \"a\": 1\n}");
  ASSERT_TRUE(export_report(path("r.Csv"), report, csv));
  EXPECT_EQ(read(path("r.Csv")), "\xEF\xBB\xBFx,y\n1,2\n");
  EXPECT_THAT(export_report(path("r.txt"), report, csv), FailsWith("请选择 JSON 或 CSV"));
  EXPECT_FALSE(fs::exists(path("r.txt")));
  EXPECT_THAT(export_report("", report, csv), FailsWith("请选择 JSON 或 CSV"));
  EXPECT_THAT(export_report(path("e.csv"), report, std::nullopt), FailsWith("报告内容为空"));
  EXPECT_THAT(export_report(path("e.csv"), report, ""), FailsWith("报告内容为空"));
  EXPECT_EQ(entries(dir()), 2u);
}

TEST_F(ExportFiles, JsonFileIsIndented) {
  json::Value v = json::Value::array();
  v.push_back(1);
  ASSERT_TRUE(write_json_file(path("v.json"), v));
  EXPECT_EQ(read(path("v.json")), "[\n  1\n]");
}

TEST_F(ExportFiles, FrameExportChoosesTheFormatByExtension) {
  Log log;
  log.name = "l.asc";
  Frame f = frame(1, 0x180, 2'500'000, {3, 0xE8}, Dir::Tx);
  f.source = SharedText("l.asc");
  push_frame(log, f);
  auto run = [&](const std::string& name) {
    return export_frames(path(name), log, 0, UINT64_MAX, {});
  };
  ASSERT_TRUE(run("log.BLF"));
  EXPECT_EQ(read(path("log.BLF")).substr(0, 4), "LOGG");
  ASSERT_TRUE(run("log.csv"));
  EXPECT_EQ(read(path("log.csv")).substr(0, kCsvHeader.size()), kCsvHeader);
  for (const char* name : {"log.asc", "log.txt", "noext", "log.log"}) {
    ASSERT_TRUE(run(name));
    EXPECT_EQ(read(path(name)).substr(0, 29), "base hex  timestamps absolute") << name;
    // Every name written in the ASC dialect reads back through our own import.
    auto back = import_file(path(name));
    ASSERT_THAT(back, test::Succeeds()) << name;
    ASSERT_EQ(back->frames.size(), 1u) << name;
    EXPECT_EQ(back->frames[0].key, f.key) << name;
    EXPECT_EQ(back->frames[0].us, f.us) << name;
    EXPECT_EQ(bytes_of(back->frames[0].data), (std::vector<uint8_t>{3, 0xE8})) << name;
  }
  // Under a .trc name it would not: refused, and nothing is left behind.
  const size_t files = entries(dir());
  EXPECT_THAT(run("log.trc"), FailsWith("不支持导出为 TRC 文件，请选择 BLF、ASC 或 CSV 格式"));
  EXPECT_FALSE(fs::exists(path("log.trc")));
  EXPECT_EQ(entries(dir()), files);

  Frame bad = frame(1, 0x1, 3'000'000, std::vector<uint8_t>(9, 0));
  bad.fd = true;
  push_frame(log, bad);
  size_t before = entries(dir());
  EXPECT_THAT(run("bad.asc"), FailsWith("CAN 数据长度非法"));
  EXPECT_EQ(entries(dir()), before);
}

TEST_F(ExportFiles, SnapshotFileIsOneCompactLine) {
  sequence::Snapshot snap;
  snap.channel = "CAN 1";
  snap.frames.push_back(frame(1, 0x100, 5, {1}));
  ASSERT_TRUE(write_snapshot_file(path("case.json"), snap));
  std::string text = read(path("case.json"));
  EXPECT_EQ(text, write_snapshot_json(snap));
  EXPECT_EQ(text.substr(0, 12), "{\"version\":4");
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace kv::formats
