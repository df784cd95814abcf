#include "formats/formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"

namespace kv::formats {
namespace {

struct DetectCase {
  std::string prefix;
  std::string name;
  std::string_view want;  // the name of the format detection picks
};

TEST(DetectLogFormat, Table) {
  const std::string pcap_le("\xD4\xC3\xB2\xA1", 4);
  const std::string pcapng_le("\x0A\x0D\x0D\x0A\x1C\0\0\0\x4D\x3C\x2B\x1A", 12);
  const std::vector<DetectCase> cases = {
      {pcap_le + "BUSMASTER", "x.trc", "pcap"},
      {std::string("\xA1\xB2\xC3\xD4", 4), "x", "pcap"},
      {std::string("\x4D\x3C\xB2\xA1", 4), "x", "pcap"},
      {std::string("\xA1\xB2\x3C\x4D", 4), "x", "pcap"},
      {std::string("\x0A\x0D\x0D\x0A", 4), "cap.pcapng", "asc"},
      // pcapng (the block type and the byte-order magic, in either order) goes to the PCAP reader,
      // which refuses it, whatever the name.
      {pcapng_le, "cap.pcapng", "pcap"},
      {pcapng_le + ";$FILEVERSION=1.1", "cap.pcap", "pcap"},
      {std::string("\x0A\x0D\x0D\x0A\0\0\0\x1C\x1A\x2B\x3C\x4D", 12), "cap.trc", "pcap"},
      {std::string("\x0A\x0D\x0D\x0A\x1C\0\0\0ABCD", 12), "cap.pcapng", "asc"},
      {pcapng_le.substr(0, 11), "cap.blf", "blf"},
      {"", "empty.TRC", "trc"},
      {"ab", "x.Trc", "trc"},
      {"***BUSMASTER Ver 3.2***", "x.asc", "busmaster"},
      {"x <Time><Tx/Rx> y", "x.asc", "busmaster"},
      {"busmaster Busmaster", "x.asc", "asc"},
      {";$FILEVERSION=2.0", "x.asc", "trc"},
      {"BUSMASTER ;$FILEVERSION=1.1", "x", "busmaster"},
      {"date", "x.trc.asc", "asc"},
      {std::string("\xFF\xFE", 2) + ";$FILEVERSION=1.1", "x", "trc"},  // lossy text still searched
      // A BLF file is never taken for a text trace, whatever its payload holds.
      {std::string("LOGG") + std::string(60, '\0') + ";$FILEVERSION=1.1", "x.blf", "blf"},
      {std::string("LOGG") + "BUSMASTER", "x.trc", "blf"},
      {"text", "LOG.BLF", "blf"},
      {"(1.0) can0 1#00", "dump.LOG", "candump"},
      {"a,b", "rows.csv", "asc"},  // the frame CSV is written, never read
  };
  for (const auto& c : cases)
    EXPECT_EQ(log_format(detect_log_format(c.prefix, c.name)).name, c.want) << c.prefix;
  std::string late(8192, ' ');
  late += "BUSMASTER";
  ByteStream s = ByteStream::memory(late);
  EXPECT_EQ(detect_log_format(*s.prefix(), "x.asc"), LogFormat::Asc);
}

TEST(ExportFormat, ChosenByTheTargetsExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"log.BLF", "blf"},  {"log.csv", "csv"},     {"log.asc", "asc"},
      {"log.txt", "asc"},  {"noext", "asc"},       {"log.log", "asc"},
      {"log.pcap", "asc"}, {"dir.blf/log", "asc"}, {"dir.trc/log", "asc"},
  };
  for (const auto& [path, want] : cases) {
    auto format = export_format(path);
    ASSERT_THAT(format, test::Succeeds()) << path;
    EXPECT_EQ((*format)->name, want) << path;
  }
}

TEST(ExportFormat, RefusesANameThatImportReadsAsTrc) {
  // The ASC dialect under a .trc name would be read back by the TRC reader and refused.
  for (std::string_view path : {"log.trc", "log.TRC", "dir/x.Trc"})
    EXPECT_THAT(export_format(path),
                test::FailsWith("不支持导出为 TRC 文件，请选择 BLF、ASC 或 CSV 格式"))
        << path;
}

TEST(LogFormats, EveryEntryIsReadOrWritten) {
  for (const LogFormatEntry& e : log_formats()) {
    EXPECT_TRUE(e.read || e.write) << e.name;
    EXPECT_EQ(&log_format(e.format), &e) << e.name;
    for (std::string_view ext : e.extensions) EXPECT_TRUE(ext.starts_with(".")) << e.name;
  }
}

}  // namespace
}  // namespace kv::formats
