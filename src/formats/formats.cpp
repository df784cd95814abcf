#include "formats/formats.h"

#include "core/text.h"
#include "formats/blf.h"
#include "formats/pcap.h"
#include "formats/text_reader.h"
#include "formats/trc.h"

namespace kv::formats {

std::optional<std::string_view> detect_log_format(std::string_view prefix, std::string_view name) {
  if (prefix.size() >= 4) {
    std::string_view m = prefix.substr(0, 4);
    if (m == "\xD4\xC3\xB2\xA1" || m == "\xA1\xB2\xC3\xD4" || m == "\x4D\x3C\xB2\xA1" ||
        m == "\xA1\xB2\x3C\x4D")
      return "pcap";
    // A BLF file is binary: its payload bytes must not pass for a text trace's markers.
    if (m == "LOGG") return std::nullopt;
  }
  std::string text = utf8_lossy(prefix);
  if (text.find("BUSMASTER") != text.npos) return "busmaster";
  if (text.find("<Time><Tx/Rx>") != text.npos) return "busmaster";
  if (text.find(";$FILEVERSION") != text.npos) return "trc";
  if (ends_with_lowered(name, ".trc")) return "trc";
  return std::nullopt;
}

Result<Log> import_log(ByteStream& source, std::string_view name, const Progress& progress,
                       uint64_t total) {
  if (total == 0) total = 1;
  std::string_view prefix = KV_TRY(source.prefix());
  auto tag = detect_log_format(prefix, name);
  if (tag && *tag == "pcap") return read_pcap(source, name, progress, total);
  if (tag) return read_text_log(source, name, *tag, progress, total);
  if ((prefix.size() >= 4 && prefix.substr(0, 4) == "LOGG") || ends_with_lowered(name, ".blf"))
    return read_blf(source, name, progress, total);
  return read_text(source, name, progress, total);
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
