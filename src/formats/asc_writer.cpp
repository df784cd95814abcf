/*
 * Turns a log's marks and frames into lines of text and hands them to a byte sink. A full export
 * writes the two header lines, then the marks that touch the time window, then the frames inside
 * it. The single-line writers share the same line builders but write no header. Each line is built
 * in a string first, so a frame that cannot be expressed fails before any part of it, its notes
 * included, reaches the sink. Write failures stay in the sink and come back through its status.
 */
#include "formats/asc_writer.h"

#include <algorithm>

#include "core/text.h"
#include "formats/base64.h"
#include "formats/frame_csv.h"
#include "records/error_frame.h"
#include "records/hex.h"

namespace kv::formats {

namespace {

// "{seconds}.{micros:06} "
void append_time(std::string& out, uint64_t us) {
  // Integer arithmetic keeps every microsecond exact. The fraction is filled from the right, so
  // its leading zeros survive: 1000005 gives "1.000005 ".
  append_decimal(out, us / 1'000'000);
  out.push_back('.');
  char frac[7];
  uint64_t f = us % 1'000'000;
  for (int i = 5; i >= 0; --i) {
    frac[i] = static_cast<char>('0' + f % 10);
    f /= 10;
  }
  frac[6] = ' ';
  out.append(frac, 7);
}

void append_id(std::string& out, const Key& key) {
  append_upper_hex(out, key.id);
  if (key.extended) out.push_back('x');
}

// A missing original time is written as -1. Without a source the line still ends in the space
// after the time.
void append_frame_note(std::string& out, const Frame& f, bool with_source) {
  out.append("// KV_FRAME ");
  if (f.original) append_decimal(out, *f.original);
  else out.append("-1");
  out.push_back(' ');
  if (with_source) base64_append(out, f.source.view());
  out.push_back('\n');
}

// The bare form an error-frame line alone reads back as; anything else needs an error note.
bool bare_error(const Frame& f) {
  // An ErrorFrame line carries just the time and the channel, so every other field must hold its
  // default here. A field added to the frame's identity needs a test here too.
  return f.dir == Dir::Unknown && f.key.id == 0 && !f.fd && !f.brs && !f.key.extended &&
         f.data.empty();
}

// The error note when due, then the frame line.
Result<void> append_frame_body(std::string& out, const Frame& f) {
  if (f.error && !bare_error(f)) {
    out.append("// KV_ERROR ");
    base64_append(out, write_error_record(f.key, f.dir, f.fd, f.brs, f.data.span()));
    out.push_back('\n');
  }
  append_time(out, f.us);
  // Errors are handled before the remote and data forms, so an error frame never reaches the
  // length check below.
  if (f.error) {
    append_decimal(out, f.key.channel);
    out.append(" ErrorFrame\n");
    return {};
  }
  if (f.remote) {
    append_decimal(out, f.key.channel);
    out.push_back(' ');
    append_id(out, f.key);
    out.push_back(' ');
    out.append(dir_name(f.dir));
    out.append(" r ");
    append_decimal(out, *f.remote);
    out.push_back('\n');
    return {};
  }
  if (f.fd) {
    // Only this branch can fail: a CAN FD length must have a DLC. The DLC goes out as one hex
    // digit and the byte count in decimal, so 12 bytes read "9 12".
    auto dlc = dlc_from_len(f.data.size());
    if (!dlc) return std::unexpected(std::move(dlc).error());
    out.append("CANFD ");
    append_decimal(out, f.key.channel);
    out.push_back(' ');
    out.append(dir_name(f.dir));
    out.push_back(' ');
    append_id(out, f.key);
    out.append(f.brs ? " 1 0 " : " 0 0 ");
    out.push_back(kUpperHexDigits[*dlc]);
    out.push_back(' ');
  } else {
    // The classic form puts the id before the direction, the CAN FD form the other way round.
    append_decimal(out, f.key.channel);
    out.push_back(' ');
    append_id(out, f.key);
    out.push_back(' ');
    out.append(dir_name(f.dir));
    out.append(" d ");
  }
  append_decimal(out, f.data.size());
  out.push_back(' ');
  append_hex_bytes(out, f.data.span());
  out.push_back('\n');
  return {};
}

void append_mark(std::string& out, const Mark& m, std::optional<uint64_t> anchor) {
  out.append("// KV ");
  append_decimal(out, m.us);
  out.push_back(' ');
  append_signed_decimal(out, m.end);
  out.push_back(' ');
  // Base64 keeps spaces and line breaks in a name from splitting the line or its fields.
  base64_append(out, m.name);
  if (m.cursor_b) {
    out.push_back(' ');
    append_decimal(out, *m.cursor_b);
    // Fields are told apart by position, so the anchor is written only behind a second cursor.
    if (anchor) {
      out.push_back(' ');
      append_decimal(out, *anchor);
    }
  }
  out.push_back('\n');
}

// Position that frame `a` takes among the frames exported for [from, to], when it is written.
std::optional<uint64_t> export_anchor(const Log& log, const Mark& m, uint64_t from, uint64_t to) {
  // An anchor is dropped when it has no second cursor, points past the frames, no longer matches
  // the mark's time, or names a frame outside the window.
  if (!m.anchor || !m.cursor_b) return std::nullopt;
  uint64_t a = *m.anchor;
  if (a >= log.frames.size()) return std::nullopt;
  uint64_t t = log.frames[a].us;
  if (t != m.us || t < from || t > to) return std::nullopt;
  // Unsorted times rule out a binary search, so the exported frames before the anchor are counted
  // one by one.
  if (log.out_of_order) {
    uint64_t n = 0;
    for (uint64_t i = 0; i < a; ++i)
      if (log.frames[i].us >= from && log.frames[i].us <= to) ++n;
    return n;
  }
  // With times in order, the position is the distance from the first exported frame. For times 10,
  // 20, 30, 40 and a window from 20, anchor 2 becomes 1. The anchor's own time is at least `from`,
  // so the subtraction cannot wrap.
  auto first = std::lower_bound(log.frames.begin(), log.frames.end(), from,
                                [](const Frame& f, uint64_t v) { return f.us < v; });
  return a - static_cast<uint64_t>(first - log.frames.begin());
}

Result<void> write_asc(const Log& log, ByteSink& sink, uint64_t from, uint64_t to) {
  std::string line;
  line.reserve(256);
  line.append(kAscHeader1);
  line.push_back('\n');
  line.append(kAscHeader2);
  line.push_back('\n');
  sink.write(line);
  for (const Mark& m : log.events) {
    // The cursors may stand in either order, hence the min and max. A mark without a second cursor
    // counts as a single point.
    uint64_t b = m.cursor_b.value_or(m.us);
    uint64_t lo = std::min(m.us, b), hi = std::max(m.us, b);
    // A mark that starts before the window stays if its end reaches into it: with `from` 1000, a
    // mark at 200 ending at 1500 is kept, while one with a negative end is dropped.
    bool before = hi < from && (m.end < 0 || static_cast<uint64_t>(m.end) < from);
    if (lo > to || before) continue;
    line.clear();
    append_mark(line, m, export_anchor(log, m, from, to));
    sink.write(line);
  }
  for (const Frame& f : log.frames) {
    if (f.us < from || f.us > to) continue;
    line.clear();
    // Frames of the log itself or of the demo log need a note only when the original time is
    // absent or differs from the current one. Frames from elsewhere always get one, with their
    // source.
    if (f.source == log.name || f.source == kDemoLogName) {
      if (!(f.original && *f.original == f.us)) append_frame_note(line, f, false);
    } else {
      append_frame_note(line, f, true);
    }
    KV_CHECK(append_frame_body(line, f));
    sink.write(line);
    // There is no point in formatting further frames after a failed write; the status below
    // reports it.
    if (sink.failed()) break;
  }
  return sink.status();
}

}  // namespace

std::string write_error_record(const Key& key, Dir dir, bool fd, bool brs,
                               std::span<const uint8_t> payload) {
  return write_frame_array(key, dir, fd, brs, payload);
}

Result<void> write_frames(const Log& log, ByteSink& sink, uint64_t from, uint64_t to,
                          const std::vector<Message>* messages) {
  if (messages) return write_frame_csv(log, sink, from, to, *messages);
  return write_asc(log, sink, from, to);
}

Result<void> write_frame_line(const Frame& frame, ByteSink& sink) {
  std::string line;
  append_frame_note(line, frame, true);
  KV_CHECK(append_frame_body(line, frame));
  sink.write(line);
  return sink.status();
}

Result<void> write_mark_line(const Mark& mark, ByteSink& sink) {
  std::string line;
  append_mark(line, mark, std::nullopt);
  sink.write(line);
  return sink.status();
}

Mark new_mark(std::string_view name, uint64_t us) {
  Mark m;
  m.us = us;
  // A negative end means the mark has none.
  m.end = -1;
  m.name = std::string(name);
  return m;
}

Result<std::string> log_to_text(const Log& log) {
  std::string out;
  MemorySink sink(out);
  KV_CHECK(write_frames(log, sink, 0, UINT64_MAX));
  return out;
}

}  // namespace kv::formats
