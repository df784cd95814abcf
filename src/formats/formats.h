// The table of log formats and the import driver. Every fact about a format that detection,
// import or export needs (its name, the extensions that pick it, the content check on its first
// bytes, its reader and its writer) stands in one entry of the table; adding a format adds one
// entry and the format's own file.
//
// Detection asks the entries in table order: the first whose content check holds on the first
// bytes (at most 8 KiB), else the first with a reader whose extension ends the name (ASCII case
// ignored), else the ASC text path, which reads ASC and candump lines alike. An export target
// takes the first entry with a writer whose extension ends its name, else the ASC dialect, unless
// import would read that name as a format we do not write.
//
//   PCAP magic (either byte order, either time unit)  -> pcap
//   pcapng section header block                        -> pcap, which refuses it by name
//   "LOGG" at offset 0, or a name ending ".blf"        -> blf (its payload never passes for text)
//   "BUSMASTER" or "<Time><Tx/Rx>" in the first bytes  -> busmaster
//   ";$FILEVERSION" in the first bytes, or ".trc"       -> trc
//   ".log"                                             -> candump (the text path)
//   anything else                                      -> asc (the text path)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/sink.h"
#include "formats/byte_stream.h"
#include "formats/log.h"
#include "formats/progress.h"
#include "formats/read_options.h"
#include "records/db.h"

namespace kv::formats {

enum class LogFormat { Pcap, Blf, Busmaster, Trc, Candump, Asc, FrameCsv };

// Reads a whole source; `total` is the divisor for percentages (never 0).
using LogReader = Result<Log> (*)(ByteStream& source, std::string_view name,
                                  const Progress& progress, uint64_t total,
                                  const ReadOptions& options);
// Writes the frames of `log` with `us` in [from, to]; `messages` serve the CSV's signal column.
using LogWriter = Result<void> (*)(const Log& log, ByteSink& sink, uint64_t from, uint64_t to,
                                   const std::vector<Message>& messages);

// The first bytes of a source, and the same as text (lossy UTF-8) made once when first asked.
class Peek {
 public:
  explicit Peek(std::string_view bytes) : bytes_(bytes) {}
  std::string_view bytes() const { return bytes_; }
  std::string_view text() const;

 private:
  std::string_view bytes_;
  mutable std::optional<std::string> text_;
};

struct LogFormatEntry {
  LogFormat format;
  std::string_view name;
  std::span<const std::string_view> extensions;  // lower case, with their dot
  // A signature or marker in the first bytes; none when null.
  bool (*content)(const Peek& first);
  LogReader read;   // null: never read
  LogWriter write;  // null: never written
};

// Every format, in the order detection asks them.
std::span<const LogFormatEntry> log_formats();
const LogFormatEntry& log_format(LogFormat format);

// The format whose reader takes a source with these first bytes and this name.
LogFormat detect_log_format(std::string_view prefix, std::string_view name);
// The format an export to `path` is written in. A name that import would hand to a reader of
// another format than the one written (".trc") is refused: the file would not read back.
Result<const LogFormatEntry*> export_format(std::string_view path);

// Reads the whole source into a Log with the reader detection picks.
Result<Log> import_log(ByteStream& source, std::string_view name, const Progress& progress,
                       uint64_t total, const ReadOptions& options = {});

// A block held in memory; total is its length (at least 1).
Result<Log> import_bytes(std::string_view bytes, std::string_view name,
                         const Progress& progress = {}, const ReadOptions& options = {});

// Opens the file (an open failure reads "{path} · {cause}"), takes its size raised to 1 as the
// total and imports it under `path` as its name.
Result<Log> import_file(const std::string& path, const Progress& progress = {},
                        const ReadOptions& options = {});

}  // namespace kv::formats
