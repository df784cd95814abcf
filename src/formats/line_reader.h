// The one line loop of the text log readers (ASC and candump, TRC and BUSMASTER): lines up to and
// including their line feed, a length cap, the UTF-8 check, line numbers, the progress callback
// at the reader's cadence with its cancel, the cleaning of each line (byte order marks, white
// space) and the line context put in front of a failure. The reader keeps no state of its own
// beyond its position, and the per-line parse it drives is a function object of the format, so
// a parse can run on any slice of a file through a memory stream.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.h"
#include "core/text.h"
#include "formats/byte_stream.h"
#include "formats/progress.h"

namespace kv::formats {

// Longest text line any reader accepts, its line feed included.
inline constexpr size_t kMaxLine = 1'048'576;
inline constexpr std::string_view kLineTooLong = "日志行过长";

// Strips leading byte order marks, then Unicode white space at both ends.
inline std::string_view clean_line(std::string_view line) {
  auto bom = [](std::string_view l) {
    return l.size() >= 3 && l[0] == '\xEF' && l[1] == '\xBB' && l[2] == '\xBF';
  };
  while (bom(line)) line.remove_prefix(3);
  // Common case: ASCII text ending in LF or CR LF, its visible characters after ASCII blanks.
  std::string_view s = line;
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  auto plain = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  if (!s.empty() && plain(s.front()) && plain(s.back())) return s;
  return trim_white_space(line);
}

// The length of the line at the start of `a` through its line feed when no byte before the line
// feed is above 0x7F (such a line is valid UTF-8 as it is), else 0: the one pass over the bytes
// that finds the line and spares the UTF-8 check of an ASCII line.
inline size_t ascii_line_length(std::string_view a) {
  const char* p = a.data();
  const size_t n = a.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    const unsigned feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    if (!(high | feeds)) continue;
    if (!feeds) return 0;
    const unsigned at = static_cast<unsigned>(__builtin_ctz(feeds));
    return high & ((1u << at) - 1) ? 0 : i + at + 1;
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '\n') return i + 1;
    if (c >= 0x80) return 0;
  }
  return 0;
}

// A line handler's failure: wrapped in the line's context, unless it concerns the file as a
// whole (a header the reader cannot read, a refused version), which stands without one.
struct LineFailure {
  LineFailure(Error e, bool in_context = true) : error(std::move(e)), in_line_context(in_context) {}
  Error error;
  bool in_line_context;
};
using LineResult = std::expected<void, LineFailure>;
// A failure of the file as a whole, met on one of its lines.
inline std::unexpected<LineFailure> file_failure(std::string message) {
  return std::unexpected(LineFailure(Error(std::move(message)), false));
}

// What a format fixes about its loop.
struct LineRules {
  // "{name} · 第 {n} 行" or "{name}:{n}".
  std::string (*context)(std::string_view name, uint64_t line);
  // Whether an over-long line fails in its line's context or without one.
  bool overlong_in_context;
  // Progress before lines 1, every + 1, 2 × every + 1, ...; `done` counts the bytes before the
  // line, or through it.
  uint64_t every = 4096;
  bool done_through_line = false;
  // Once more at the end of the input when frames were read.
  bool again_at_end = false;
};

class LineReader {
 public:
  // Lines are numbered from first_line + 1: a slice of a source counts on from the lines before it.
  LineReader(ByteStream& source, std::string_view name, const LineRules& rules,
             uint64_t first_line = 0)
      : src_(source), name_(name), rules_(rules), line_no_(first_line) {}

  // Hands every cleaned line to `handle(text, line number)` until the input ends or a line
  // fails; `frames` are what the progress callback sees.
  template <class Handle>
  Result<void> run(const Progress& progress, uint64_t total, const std::vector<Frame>& frames,
                   Handle&& handle);

  // The number of the last line read (lines read, for a reader that starts at line 1).
  uint64_t lines() const { return line_no_; }
  uint64_t bytes() const { return done_; }

 private:
  Error overlong(Error e) const;
  Error in_context(LineFailure f) const;

  ByteStream& src_;
  std::string_view name_;
  const LineRules& rules_;
  uint64_t line_no_;
  uint64_t done_ = 0;
};

template <class Handle>
Result<void> LineReader::run(const Progress& progress, uint64_t total,
                             const std::vector<Frame>& frames, Handle&& handle) {
  // Called every few thousand lines: kept out of the line loop, whose registers it would take.
  auto cancelled = [&] [[gnu::noinline, gnu::cold]] {
    return progress && !progress(total, done_, frames);
  };
  const uint64_t every = rules_.every;
  uint64_t until_report = 0;  // lines left before the next report, counted down (no division)
  for (;;) {
    std::string_view line;
    // Most lines are ASCII and wholly buffered: found and checked in one pass. Any other line
    // (non-ASCII, over-long, unfinished in the buffer, the last) takes the general road.
    const std::string_view buffered = src_.available();
    const size_t plain = ascii_line_length(buffered.substr(0, kMaxLine));
    if (plain) {
      line = buffered.substr(0, plain);
      src_.consume(plain);
    } else {
      auto next = src_.next_line(kMaxLine, kLineTooLong);
      if (!next) return std::unexpected(overlong(std::move(next.error())));
      if (!*next) break;
      line = **next;
      if (!utf8_valid(line)) return fail(std::string(kInvalidUtf8));
    }
    const bool report = until_report == 0;
    until_report = report ? every - 1 : until_report - 1;
    ++line_no_;
    if (report && !rules_.done_through_line && cancelled()) return fail(std::string(kCancelled));
    done_ += line.size();
    if (report && rules_.done_through_line && cancelled()) return fail(std::string(kCancelled));
    LineResult r = handle(clean_line(line), line_no_);
    if (!r) return std::unexpected(in_context(std::move(r.error())));
  }
  if (rules_.again_at_end && !frames.empty() && cancelled()) return fail(std::string(kCancelled));
  return {};
}

}  // namespace kv::formats
