// Logs written by other tools (python3-can, can-utils, scapy) import with the frames they hold,
// and a BLF file we write reads back in python3-can. The fixtures and the scripts that made them
// are in tests/fixtures/formats/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/atomic_file.h"
#include "formats/blf.h"
#include "formats/formats.h"
#include "helpers.h"
#include "pattern.h"
#include "records/hex.h"
#include "support/scratch.h"

namespace kv::formats {
namespace {

using test::bytes_of;
using test::expect_pattern;
using test::Succeeds;

std::string fixture(const std::string& name) {
  return std::string(KV_FIXTURES) + "/formats/" + name;
}

Result<Log> open(const std::string& name) { return import_file(fixture(name)); }

TEST(ForeignLogs, PythonCanBlfWithStraddlingZlibContainers) {
  auto log = open("pycan.blf");
  ASSERT_THAT(log, Succeeds());
  expect_pattern(*log, {});
  ASSERT_EQ(log->events.size(), 1u);  // its marker object is skipped and noted
  EXPECT_EQ(log->events[0].name, "BLF · 已跳过 1 个非数据或不支持的对象");
  EXPECT_EQ(log->frames[0].original(), 0u);
}

TEST(ForeignLogs, PythonCanAsc) {
  auto log = open("pycan.asc");
  ASSERT_THAT(log, Succeeds());
  expect_pattern(*log, {});
}

TEST(ForeignLogs, PythonCanTrc21) {
  auto log = open("pycan.trc");
  ASSERT_THAT(log, Succeeds());
  expect_pattern(*log, {.only_classic = true});
}

TEST(ForeignLogs, PythonCanCandumpLog) {
  auto log = open("pycan.log");
  ASSERT_THAT(log, Succeeds());
  expect_pattern(*log, {.error = false, .remote_dlc = false});  // R and T give the directions
  EXPECT_EQ(log->frames[1].original(), 1'000'015'625u);
}

TEST(ForeignLogs, CanUtilsConversions) {
  auto asc = open("canutils.asc");  // log2asc of python-can's candump log
  ASSERT_THAT(asc, Succeeds());
  expect_pattern(*asc, {.error = false, .remote_dlc = false});
  auto log = open("canutils.log");  // asc2log of python-can's ASC
  ASSERT_THAT(log, Succeeds());
  expect_pattern(*log, {.error = false, .slack_us = 1});
}

TEST(ForeignLogs, ScapyPcapInAllFourMagics) {
  for (const char* name :
       {"scapy_le_us.pcap", "scapy_be_us.pcap", "scapy_le_ns.pcap", "scapy_be_ns.pcap"}) {
    SCOPED_TRACE(name);
    auto log = open(name);
    ASSERT_THAT(log, Succeeds());
    const auto& f = log->frames;
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[0].key, (Key{1, 0x123, false}));
    EXPECT_EQ(bytes_of(f[0].data), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(f[0].original(), 100'000'000u);
    EXPECT_EQ(f[1].key, (Key{1, 0x18DAF110, true}));
    EXPECT_EQ(f[1].us, 250'000u);
    EXPECT_EQ(f[2].remote(), uint8_t{4});
    EXPECT_TRUE(f[3].error);
    EXPECT_EQ(f[3].key.id, 4u);
    EXPECT_TRUE(f[4].fd && f[4].brs && f[4].key.extended);
    EXPECT_EQ(f[4].data.size(), 12u);
    EXPECT_EQ(f[4].us, 1'750'000u);
    EXPECT_EQ(log->events.size(), 1u);
  }
}

TEST(ForeignLogs, PythonCanReadsOurBlf) {
  if (::access("/usr/bin/python3", X_OK) != 0 ||
      std::system("/usr/bin/python3 -c 'import can' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-can is not installed (scripts/install-deps installs it)";
  auto src = open("pycan.blf");
  ASSERT_TRUE(src);
  std::vector<Frame> frames;
  for (const Frame& f : src->frames)
    if (!f.error) frames.push_back(f);
  const kv::test::ScratchDir scratch;
  const std::string out = scratch.path("ours.blf");
  ASSERT_TRUE(write_atomic(out, [&](ByteSink& s) { return write_blf(frames, s, 0, UINT64_MAX); }));
  std::string cmd = "/usr/bin/python3 " + fixture("read_blf_python_can.py") + " " + out;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  ASSERT_EQ(::pclose(p), 0);
  std::istringstream lines(text);
  std::string line;
  size_t n = 0;
  for (; std::getline(lines, line); ++n) {
    ASSERT_LT(n, frames.size());
    const Frame& f = frames[n];
    std::string data = hex_bytes(f.data.span());
    data.erase(std::remove(data.begin(), data.end(), ' '), data.end());
    char id[16];
    std::snprintf(id, sizeof id, "%X", f.key.id);
    size_t dlc = f.remote() ? *f.remote() : f.data.size();
    std::string want = std::to_string(f.us) + " " + std::to_string(f.key.channel) + " " + id + " " +
                       (f.key.extended ? "x" : "s") + " " + dir_name(f.dir) + " " +
                       std::to_string(f.fd) + " " + std::to_string(f.brs) + " " +
                       std::to_string(f.remote().has_value()) + " " + std::to_string(dlc) + " " +
                       (data.empty() ? "-" : data);
    EXPECT_EQ(line, want);
  }
  EXPECT_EQ(n, frames.size());
}

}  // namespace
}  // namespace kv::formats
