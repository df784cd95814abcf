#include "formats/formats.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/os.h"
#include "core/text.h"
#include "formats/asc.h"
#include "formats/blf.h"
#include "formats/busmaster.h"
#include "formats/frame_csv.h"
#include "formats/pcap.h"
#include "formats/trc.h"

namespace kv::formats {

namespace {

// pcapng too: the PCAP reader refuses it with a text of its own, whatever the file's name.
bool pcap_magic(const Peek& first) {
  if (pcapng_signature(first.bytes())) return true;
  if (first.bytes().size() < 4) return false;
  std::string_view m = first.bytes().substr(0, 4);
  return m == "\xD4\xC3\xB2\xA1" || m == "\xA1\xB2\xC3\xD4" || m == "\x4D\x3C\xB2\xA1" ||
         m == "\xA1\xB2\x3C\x4D";
}
bool blf_signature(const Peek& first) { return first.bytes().starts_with("LOGG"); }
bool busmaster_marker(const Peek& first) {
  std::string_view text = first.text();
  return text.find("BUSMASTER") != text.npos || text.find("<Time><Tx/Rx>") != text.npos;
}
bool trc_marker(const Peek& first) {
  return first.text().find(";$FILEVERSION") != std::string_view::npos;
}

Result<Log> pcap_reader(ByteStream& source, std::string_view name, const Progress& progress,
                        uint64_t total, const ReadOptions& options) {
  return read_pcap(source, name, progress, total, options);
}

Result<void> asc_writer(const Log& log, ByteSink& sink, uint64_t from, uint64_t to,
                        const std::vector<Message>&) {
  return write_asc(log, sink, from, to);
}
Result<void> blf_writer(const Log& log, ByteSink& sink, uint64_t from, uint64_t to,
                        const std::vector<Message>&) {
  return write_blf(log.frames, sink, from, to);
}

constexpr std::string_view kBlf[] = {".blf"};
constexpr std::string_view kTrc[] = {".trc"};
constexpr std::string_view kLog[] = {".log"};
constexpr std::string_view kAsc[] = {".asc"};
constexpr std::string_view kCsv[] = {".csv"};

const std::array<LogFormatEntry, 7> kFormats{{
    {LogFormat::Pcap, "pcap", {}, pcap_magic, pcap_reader, nullptr},
    {LogFormat::Blf, "blf", kBlf, blf_signature, read_blf, blf_writer},
    {LogFormat::Busmaster, "busmaster", {}, busmaster_marker, read_busmaster, nullptr},
    {LogFormat::Trc, "trc", kTrc, trc_marker, read_trc, nullptr},
    {LogFormat::Candump, "candump", kLog, nullptr, read_text, nullptr},
    {LogFormat::Asc, "asc", kAsc, nullptr, read_text, asc_writer},
    {LogFormat::FrameCsv, "csv", kCsv, nullptr, nullptr, write_frame_csv},
}};

bool has_extension(const LogFormatEntry& e, std::string_view name) {
  return std::any_of(e.extensions.begin(), e.extensions.end(),
                     [&](std::string_view ext) { return ends_with_lowered(name, ext); });
}

}  // namespace

std::string_view Peek::text() const {
  if (!text_) text_ = utf8_lossy(bytes_);
  return *text_;
}

std::span<const LogFormatEntry> log_formats() { return kFormats; }

const LogFormatEntry& log_format(LogFormat format) {
  return *std::find_if(kFormats.begin(), kFormats.end(),
                       [&](const LogFormatEntry& e) { return e.format == format; });
}

LogFormat detect_log_format(std::string_view prefix, std::string_view name) {
  const Peek first(prefix);
  for (const LogFormatEntry& e : kFormats)
    if (e.read && e.content && e.content(first)) return e.format;
  for (const LogFormatEntry& e : kFormats)
    if (e.read && has_extension(e, name)) return e.format;
  return LogFormat::Asc;
}

Result<const LogFormatEntry*> export_format(std::string_view path) {
  const LogFormatEntry* chosen = &log_format(LogFormat::Asc);
  for (const LogFormatEntry& e : kFormats)
    if (e.write && has_extension(e, path)) {
      chosen = &e;
      break;
    }
  // What import makes of the name alone (no signature in the first bytes): the text path reads
  // the ASC dialect whatever the name; another reader would refuse the file we wrote.
  const LogFormatEntry& reader = log_format(detect_log_format({}, path));
  if (&reader == chosen || reader.read == read_text) return chosen;
  std::string written;
  std::vector<const LogFormatEntry*> writers;
  for (const LogFormatEntry& e : kFormats)
    if (e.write) writers.push_back(&e);
  for (size_t i = 0; i < writers.size(); ++i) {
    if (i > 0) written += i + 1 == writers.size() ? " 或 " : "、";
    written += upper_ascii(writers[i]->name);
  }
  return fail(
      fmt::format("不支持导出为 {} 文件，请选择 {} 格式", upper_ascii(reader.name), written));
}

Result<Log> import_log(ByteStream& source, std::string_view name, const Progress& progress,
                       uint64_t total, const ReadOptions& options) {
  if (total == 0) total = 1;
  std::string_view prefix = KV_TRY(source.prefix());
  Log log = KV_TRY(
      log_format(detect_log_format(prefix, name)).read(source, name, progress, total, options));
  KV_CHECK(check_log_frames(log.frames.size()));
  return log;
}

Result<Log> import_bytes(std::string_view bytes, std::string_view name, const Progress& progress,
                         const ReadOptions& options) {
  ByteStream source = ByteStream::memory(bytes);
  return import_log(source, name, progress, std::max<uint64_t>(bytes.size(), 1), options);
}

Result<Log> import_file(const std::string& path, const Progress& progress,
                        const ReadOptions& options) {
  ByteStream source = KV_TRY(in_file(ByteStream::open_file(path), path));
  return import_log(source, path, progress, std::max<uint64_t>(source.size(), 1), options);
}

}  // namespace kv::formats
