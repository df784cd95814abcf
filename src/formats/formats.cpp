#include "formats/formats.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "formats/asc.h"
#include "formats/blf.h"
#include "formats/busmaster.h"
#include "formats/frame_csv.h"
#include "formats/pcap.h"
#include "formats/trc.h"

namespace kv::formats {

namespace {

bool pcap_magic(const Peek& first) {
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
bool trc_marker(const Peek& first) { return first.text().find(";$FILEVERSION") != std::string_view::npos; }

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
    {LogFormat::Pcap, "pcap", {}, pcap_magic, read_pcap, nullptr},
    {LogFormat::Blf, "blf", kBlf, blf_signature, read_blf, blf_writer},
    {LogFormat::Busmaster, "busmaster", {}, busmaster_marker, read_busmaster,
     nullptr},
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

const LogFormatEntry& export_format(std::string_view path) {
  for (const LogFormatEntry& e : kFormats)
    if (e.write && has_extension(e, path)) return e;
  return log_format(LogFormat::Asc);
}

Result<Log> import_log(ByteStream& source, std::string_view name, const Progress& progress,
                       uint64_t total) {
  if (total == 0) total = 1;
  std::string_view prefix = KV_TRY(source.prefix());
  return log_format(detect_log_format(prefix, name)).read(source, name, progress, total);
}

Result<Log> import_bytes(std::string_view bytes, std::string_view name, const Progress& progress) {
  ByteStream source = ByteStream::memory(bytes);
  return import_log(source, name, progress, std::max<uint64_t>(bytes.size(), 1));
}

Result<Log> import_file(const std::string& path, const Progress& progress) {
  ByteStream source = KV_TRY(ByteStream::open_file(path));
  return import_log(source, path, progress, std::max<uint64_t>(source.size(), 1));
}

}  // namespace kv::formats
