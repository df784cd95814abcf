/*
 * Turns a text log into frames and marks, one line at a time. read_text pulls and checks the
 * lines, clean_line trims them, and apply_text_line skips headers, stores notes and marks, and
 * sends what remains to frame_line. That parses the line as ASC or candump, lays pending notes
 * over the frame, checks it and pushes it. TextState and the log's latest time carry over between
 * lines, so lines must be applied in file order.
 */
#include "formats/text_reader.h"

#include <charconv>
#include <cmath>

#include "core/number_text.h"
#include "core/text.h"
#include "formats/base64.h"
#include "formats/contexts.h"
#include "records/error_frame.h"
#include "records/frame_check.h"
#include "records/hex.h"

namespace kv::formats {

namespace nt = kv::number_text;

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

inline bool ascii_field_space(char c) {
  // Blank, tab, line feed, form feed and carriage return (not the vertical tab).
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The field scanner behind next_field, without the failure value, for the hot loops.
inline bool take_field(std::string_view& cur, std::string_view& field) {
  // On success the cursor stops at the separator after the field, which the next call skips. On
  // failure the cursor is emptied and `field` keeps its old value.
  const char* p = cur.data();
  const char* end = p + cur.size();
  while (p != end && ascii_field_space(*p)) ++p;
  if (p == end) {
    cur = {};
    return false;
  }
  const char* q = p;
  while (q != end && !ascii_field_space(*q)) ++q;
  field = std::string_view(p, static_cast<size_t>(q - p));
  cur = std::string_view(q, static_cast<size_t>(end - q));
  return true;
}

// Pieces separated by Unicode white space (comment-line fields).
struct Pieces {
  // What is still unread. An empty piece means the end, so next() can be called again after the
  // last field.
  std::string_view rest;
  std::optional<std::string_view> next() {
    std::string_view piece = next_white_space_field(rest);
    if (piece.empty()) return std::nullopt;
    return piece;
  }
};

Result<uint32_t> parse_hex_u32(std::string_view s) {
  // Read at 64 bits and then narrowed, so that 100000000 is refused as too large instead of
  // wrapping to 0.
  uint64_t v = KV_TRY(nt::parse_hex_u64(s));
  if (v > UINT32_MAX) return fail(nt::kTooLarge);
  return static_cast<uint32_t>(v);
}

// Takes the next field into `var` or fails with the missing-field text.
#define KV_FIELD(var)                                         \
  std::string_view var;                                       \
  if (!take_field(cur, var)) return fail("缺少字段")

// Digits with at most one point and digits on both sides: std::from_chars reads this form
// exactly as the general float reader does, without its checks and copy.
bool plain_decimal(std::string_view s) {
  // `dot == n` stands for "no point seen yet". "15" and "1.5" pass; ".5", "5.", "1.2.3" and the
  // empty string do not.
  size_t i = 0, n = s.size(), dot = n;
  for (; i < n; ++i) {
    char c = s[i];
    if (c == '.' && dot == n) dot = i;
    else if (c < '0' || c > '9') return false;
  }
  return n > 0 && dot != 0 && dot + 1 != n;
}

// Seconds as written in a line -> microseconds, rounded half away from zero.
Result<uint64_t> parse_seconds(std::string_view s) {
  // Up to 8 integer digits and 1 to 6 decimals (or none, without a point): the exact integer
  // count of microseconds is the value that rounding the float reading gives, since the float's
  // error stays far below half a microsecond at this magnitude. One pass, no float.
  {
    // The loop takes up to nine digits so that a ninth shows the number is too long for this path.
    // "1.5" gives whole 1 and frac 5, five multiplications make that 500000, and the result is
    // 1,500,000. Anything that does not fit falls through to the float reading below.
    size_t i = 0, n = s.size();
    uint64_t whole = 0;
    while (i < n && i < 9 && s[i] >= '0' && s[i] <= '9') whole = whole * 10 + static_cast<uint64_t>(s[i++] - '0');
    if (i >= 1 && i <= 8) {
      if (i == n) return whole * 1'000'000;
      if (s[i] == '.' && n - i - 1 >= 1 && n - i - 1 <= 6) {
        uint64_t frac = 0;
        size_t k = i + 1;
        for (; k < n && s[k] >= '0' && s[k] <= '9'; ++k) frac = frac * 10 + static_cast<uint64_t>(s[k] - '0');
        if (k == n) {
          for (size_t d = n - i - 1; d < 6; ++d) frac *= 10;
          return whole * 1'000'000 + frac;
        }
      }
    }
  }
  double t;
  // The result of from_chars needs no test: the form has just been checked, and under 40
  // characters cannot overflow a double.
  if (plain_decimal(s) && s.size() < 40) {
    std::from_chars(s.data(), s.data() + s.size(), t);
  } else {
    t = KV_TRY(nt::parse_float(s));
  }
  // Below 9e9 seconds the product stays under 2^53, where a double still holds whole microseconds
  // exactly. Infinity, NaN and negative values must be refused before the cast, which is undefined
  // for them.
  if (!std::isfinite(t) || t < 0 || t >= 9e9) return fail("时间戳无效");
  return static_cast<uint64_t>(std::round(t * 1e6));
}


// `count` fields of exactly two hexadecimal digits.
Result<void> read_byte_fields(std::string_view& cur, uint64_t count, Payload& out) {
  // The loop has no bound of its own, so a caller must have limited `count` to 64 before the call.
  uint8_t bytes[64];
  const char* p = cur.data();
  const char* end = p + cur.size();
  for (uint64_t i = 0; i < count; ++i) {
    while (p != end && ascii_field_space(*p)) ++p;
    if (p == end) return fail("缺少字段");
    // A third character touching the pair makes the field too long, so "0AB" fails here. In "A 0B"
    // the blank lands in the second digit and fails the table test below.
    if (end - p < 2 || (end - p > 2 && !ascii_field_space(p[2]))) return fail("非法字节");
    uint8_t hi = kHexDigitValue[static_cast<unsigned char>(p[0])];
    uint8_t lo = kHexDigitValue[static_cast<unsigned char>(p[1])];
    // The table marks a character that is no hexadecimal digit with its top bit, so one test
    // covers both.
    if ((hi | lo) & 0x80) return fail("非法字节");
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    p += 2;
  }
  // The cursor moves only once all the bytes are read. Text after the last byte stays unread, and
  // read_asc_line ignores it, so extra columns at the end of a line do no harm.
  cur = std::string_view(p, static_cast<size_t>(end - p));
  out.assign({bytes, static_cast<size_t>(count)});
  return {};
}

// The two forms order their fields differently: after CANFD come channel, direction and id, while
// a classic line has channel, id and direction. That is why the FD direction is read early and
// kept in `fd_dir`.
Result<Frame> read_asc_line(std::string_view cur, const SharedText& source) {
  Frame f;
  f.source = source;
  KV_FIELD(time_field);
  f.us = KV_TRY(parse_seconds(time_field));
  f.original = f.us;
  KV_FIELD(second);
  bool canfd = second == "CANFD";
  std::string_view channel_field = canfd ? KV_TRY(next_field(cur)) : second;
  f.key.channel = KV_TRY(nt::parse_uint<uint16_t>(channel_field));
  Dir fd_dir = Dir::Unknown;
  if (canfd) {
    std::string_view d = KV_TRY(next_field(cur));
    fd_dir = KV_TRY(parse_dir(d));
  }
  KV_FIELD(id_field);
  // Must come before the id is parsed, since this word is no hexadecimal number. The rest of the
  // line is not read; details such as the payload come from an error note in frame_line.
  if (id_field == "ErrorFrame") {
    f.error = true;
    f.dir = canfd ? fd_dir : Dir::Unknown;
    return f;
  }
  if (!id_field.empty() && (id_field.back() == 'x' || id_field.back() == 'X')) {
    f.key.extended = true;
    id_field.remove_suffix(1);
  }
  f.key.id = KV_TRY(parse_hex_u32(id_field));
  if (!canfd) {
    KV_FIELD(d);
    f.dir = KV_TRY(parse_dir(d));
    KV_FIELD(type);
    if (type == "r" || type == "R") {
      // Reads ahead on a copy because the DLC is optional. A missing field means 0, but a field
      // that is there and is no number fails the line.
      std::string_view rest = cur;
      auto dlc = next_field(rest);
      f.remote = dlc ? KV_TRY(nt::parse_uint<uint8_t>(*dlc)) : uint8_t{0};
      return f;
    }
    if (type != "d") return fail("不支持的帧类型");
    KV_FIELD(count_field);
    uint64_t count = KV_TRY(nt::parse_uint<uint64_t>(count_field));
    // Keeps the count within the fixed buffer of read_byte_fields.
    if (count > 64) return fail("数据过长");
    KV_CHECK(read_byte_fields(cur, count, f.data));
    return f;
  }
  f.dir = fd_dir;
  f.fd = true;
  std::string_view brs = KV_TRY(next_field(cur));
  if (brs != "0" && brs != "1") {
    // Just one name is skipped; the field after it has to be the flag.
    brs = KV_TRY(next_field(cur));  // a symbolic message name stood before it
    if (brs != "0" && brs != "1") return fail("FD 标志错误");
  }
  f.brs = brs == "1";
  std::string_view esi = KV_TRY(next_field(cur));
  if (esi != "0" && esi != "1") return fail("FD 标志错误");
  std::string_view dlc_field = KV_TRY(next_field(cur));
  uint8_t dlc;
  // One character is read as hexadecimal and more as decimal, so "f" and "15" both mean 15.
  if (dlc_field.size() == 1) {
    uint64_t v = KV_TRY(nt::parse_hex_u64(dlc_field));
    dlc = static_cast<uint8_t>(v);
  } else {
    dlc = KV_TRY(nt::parse_uint<uint8_t>(dlc_field));
  }
  std::string_view count_field = KV_TRY(next_field(cur));
  uint64_t count = KV_TRY(nt::parse_uint<uint64_t>(count_field));
  // The length fixes the DLC: 12 bytes need 9, so "9 12" passes and "8 12" is refused.
  uint8_t expect = KV_TRY(dlc_from_len(count));
  if (expect != dlc) return fail("DLC 与数据长度不符");
  KV_CHECK(read_byte_fields(cur, count, f.data));
  return f;
}

// Sets `capture_start` at the first stamped line; all later stamps are measured from it.
Result<Frame> read_candump_line(std::string_view cur, std::optional<uint64_t>& capture_start,
                                uint64_t latest_us, const SharedText& source) {
  Frame f;
  f.source = source;
  f.dir = Dir::Unknown;
  std::string_view first = KV_TRY(next_field(cur));
  std::optional<uint64_t> stamp;
  std::string_view channel = first;
  if (first.front() == '(') {
    if (first.size() < 2 || first.back() != ')') return fail("时间格式错误");
    stamp = KV_TRY(parse_seconds(first.substr(1, first.size() - 2)));
    channel = KV_TRY(next_field(cur));
  }
  if (channel.size() < 3) return fail("通道格式错误");
  std::string_view number;
  if (starts_with(channel, "can")) number = channel.substr(3);
  else if (starts_with(channel, "vcan")) number = channel.substr(4);
  else return fail("通道格式错误");
  uint16_t n = KV_TRY(nt::parse_uint<uint16_t>(number));
  // Channels count from 0 in the text and from 1 in the key. Adding 1 to 65535 would wrap to
  // channel 0.
  if (n == 65535) return fail("通道越界");
  f.key.channel = static_cast<uint16_t>(n + 1);
  std::string_view frame = KV_TRY(next_field(cur));
  size_t hash = frame.find('#');
  if (hash == frame.npos) return fail("缺少 #");
  std::string_view id = frame.substr(0, hash);
  f.key.id = KV_TRY(parse_hex_u32(id));
  // The number of digits decides, not the value: "123" is a standard id and "00000123" an extended
  // one.
  f.key.extended = id.size() > 3;
  // With a first stamp of 100.000000, a line at 100.250000 gets `us` 250000 and `original`
  // 100250000. A line without a stamp takes the log's latest time and sets no original time.
  if (stamp) {
    if (!capture_start) capture_start = *stamp;
    if (*stamp < *capture_start) return fail("时间早于采集起点");
    f.us = *stamp - *capture_start;
    f.original = *stamp;
  } else {
    f.us = latest_us;
  }
  std::string_view payload = frame.substr(hash + 1);
  if (!payload.empty() && (payload[0] == 'R' || payload[0] == 'r')) {
    std::string_view dlc = payload.substr(1);
    f.remote = dlc.empty() ? uint8_t{0} : KV_TRY(nt::parse_uint<uint8_t>(dlc));
    return f;
  }
  if (!payload.empty() && payload[0] == '#') {
    std::string_view rest = payload.substr(1);
    // The flags are cut off as one byte, so a multi-byte character must be refused before the
    // split.
    bool ascii = true;
    for (char c : rest) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (rest.empty() || !ascii) return fail("FD 标志缺失");
    // In "1AABB" the first digit holds the flags and the data is AA BB. Only bit 0 of the flags is
    // used.
    f.data = KV_TRY(parse_hex(rest.substr(1)));
    uint64_t flags = KV_TRY(nt::parse_hex_u64(rest.substr(0, 1)));
    f.brs = flags & 1;
    f.fd = true;
    return f;
  }
  f.data = KV_TRY(parse_hex(payload));
  return f;
}

Result<std::string> decode_text_b64(std::string_view piece) {
  std::string bytes = KV_TRY(base64_decode(piece));
  // The decoded bytes become a name or a source text, so they must be valid UTF-8, which base64
  // does not ensure.
  if (!utf8_valid(bytes)) return fail("invalid utf-8 sequence");
  return bytes;
}

// Declared ahead because apply_text_line calls it before its definition.
Result<void> frame_line(std::string_view t, Log& log, TextState& st);

// Fields go by position: time, end, name, second cursor, anchor. The last three may be missing,
// but only from the right, so an anchor needs the two before it. The mark is added after every
// field has parsed, so a faulty line leaves none behind.
Result<void> read_mark_line(std::string_view rest, Log& log) {
  Pieces p{rest};
  Mark m;
  auto us = p.next();
  if (!us) return fail("缺少时间");
  m.us = KV_TRY(nt::parse_uint<uint64_t>(*us));
  auto end = p.next();
  if (!end) return fail("缺少结束时间");
  m.end = KV_TRY(nt::parse_int<int64_t>(*end));
  if (auto name = p.next()) m.name = KV_TRY(decode_text_b64(*name));
  if (auto b = p.next()) m.cursor_b = KV_TRY(nt::parse_uint<uint64_t>(*b));
  if (auto a = p.next()) m.anchor = KV_TRY(nt::parse_uint<uint64_t>(*a));
  log.events.push_back(std::move(m));
  return {};
}

}  // namespace

Result<std::string_view> next_field(std::string_view& cur) {
  std::string_view field;
  if (!take_field(cur, field)) return fail("缺少字段");
  return field;
}

Result<Dir> parse_dir(std::string_view f) {
  if (f == "Rx") return Dir::Rx;
  if (f == "Tx") return Dir::Tx;
  if (f == "?") return Dir::Unknown;
  return fail("方向错误");
}

Result<Frame> read_text_line(std::string_view text, std::optional<uint64_t>& capture_start,
                             uint64_t latest_us, const SharedText& source) {
  if (text.find('#') != text.npos) return read_candump_line(text, capture_start, latest_us, source);
  return read_asc_line(text, source);
}

Frame new_frame(const Key& key, uint64_t us, Dir dir, Payload data, std::string_view source) {
  Frame f;
  f.key = key;
  f.us = us;
  f.original = us;
  f.dir = dir;
  f.fd = data.size() > 8;
  f.data = std::move(data);
  f.source = SharedText(source);
  return f;
}

Result<void> apply_text_line(std::string_view t, Log& log, TextState& st) {
  size_t n = t.size();
  if (n == 0) return {};
  // Frame lines begin with a digit or "(" (or a candump channel): none of the header and
  // comment prefixes can match them, which spares the prefix tests on the common path.
  char c0 = t[0];
  // These are the first letters of all the prefixes tested below. A new prefix must add its letter
  // here, or its lines would go to the frame parser.
  bool maybe_prefixed = c0 == '/' || c0 == 'b' || c0 == 'd' || c0 == 'B' || c0 == 'E' ||
                        c0 == 'i' || c0 == 'n';
  if (!maybe_prefixed) {
    // This text may stand anywhere in a line, so it is searched for on both paths.
    if (t.find("Start of measurement") != t.npos) return {};
    return frame_line(t, log, st);
  }
  // The KV records must be tested before the general "//" rule, which would skip them as comments.
  if (n >= 12 && starts_with(t, "// KV_ERROR ")) {
    std::string bytes = KV_TRY(base64_decode(t.substr(12)));
    st.error_note = KV_TRY(read_frame_array(bytes));
    return {};
  }
  if (n >= 12 && starts_with(t, "// KV_FRAME ")) {
    Pieces p{t.substr(12)};
    auto first = p.next();
    if (!first) return fail("无原始时间");
    int64_t original = KV_TRY(nt::parse_int<int64_t>(*first));
    TextState::FrameNote note;
    // A negative number means the frame had no original time. The note then stays empty, and
    // frame_line clears the time that the line itself gave.
    if (original >= 0) note.original = static_cast<uint64_t>(original);
    if (auto src = p.next()) note.source = SharedText(KV_TRY(decode_text_b64(*src)));
    else note.source = st.source;
    st.frame_note = std::move(note);
    return {};
  }
  if (n >= 6 && starts_with(t, "// KV ")) return read_mark_line(t.substr(6), log);
  if (n >= 6 && starts_with(t, "base ")) {
    // "base hex timestamps absolute" passes; "base dec" and any line with "relative" are refused,
    // since their numbers would be misread.
    if (starts_with(t, "base hex") && t.find("relative") == t.npos) return {};
    return fail("仅支持绝对时间 HEX ASC");
  }
  if (starts_with(t, "//") || starts_with(t, "date ") || starts_with(t, "Begin ") ||
      starts_with(t, "End ") || starts_with(t, "internal events") || starts_with(t, "no internal") ||
      t.find("Start of measurement") != t.npos)
    return {};
  // A line that no rule knows is parsed as a frame and fails the import; it is not skipped.
  return frame_line(t, log, st);
}

namespace {

Result<void> frame_line(std::string_view t, Log& log, TextState& st) {
  Frame f = KV_TRY(read_text_line(t, st.capture_start, log.latest_us, st.source));
  // Notes are used up by the next frame line. Blank and comment lines in between leave them
  // waiting.
  if (st.frame_note) {
    f.original = st.frame_note->original;
    f.source = std::move(st.frame_note->source);
    st.frame_note.reset();
  }
  if (st.error_note) {
    TextState::ErrorNote& e = *st.error_note;
    // Compared before the key is replaced: the note must belong to an error frame on the same
    // channel.
    if (!f.error || f.key.channel != e.key.channel) return fail("错误帧元数据不符");
    f.key = e.key;
    f.dir = e.dir;
    f.fd = e.fd;
    f.brs = e.brs;
    f.data = std::move(e.data);
    st.error_note.reset();
  }
  // Checked after the notes are applied, so that the check sees the frame as it will be stored.
  KV_CHECK(check_frame(f));
  push_frame(log, std::move(f));
  return {};
}

}  // namespace

std::string_view clean_line(std::string_view line) {
  while (starts_with(line, "\xEF\xBB\xBF")) line.remove_prefix(3);
  // Common case: ASCII text ending in LF or CR LF, starting with a visible character.
  std::string_view s = line;
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  auto plain = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
  // Visible ASCII at both ends leaves nothing to trim. A byte of 0x80 or more might belong to a
  // Unicode space, so such lines take the full trim.
  if (!s.empty() && plain(s.front()) && plain(s.back())) return s;
  return trim_white_space(line);
}

Result<Log> read_text(ByteStream& source, std::string_view name, const Progress& progress,
                      uint64_t total) {
  Log log;
  log.name = std::string(name);
  TextState st;
  st.source = SharedText(name);
  // A typical line of a frame log is 40 to 60 bytes; reserving avoids most regrowth copies.
  if (source.size() > 0) log.frames.reserve(std::min<uint64_t>(source.size() / 40, 1u << 24));
  uint64_t line_no = 0;
  uint64_t done = 0;
  for (;;) {
    auto next = source.next_line(kMaxLine, kLineTooLong);
    if (!next) {
      // An over-long line is the line's fault; a read failure is passed on as it is.
      Error e = std::move(next.error());
      // The line that failed has not been counted yet, hence the 1 added.
      if (e.root() == kLineTooLong) e.context(line_context(name, line_no + 1));
      return std::unexpected(std::move(e));
    }
    if (!*next) break;
    std::string_view line = **next;
    if (!utf8_valid(line)) return fail(std::string(kInvalidUtf8));
    if (line_no % 4096 == 0 && progress && !progress(total, done, log.frames))
      return fail(std::string(kCancelled));
    ++line_no;
    // Counts the line as read, before clean_line shortens it, to stay in step with the source's
    // total.
    done += line.size();
    Result<void> r = apply_text_line(clean_line(line), log, st);
    if (!r) return std::unexpected(std::move(r.error()).context(line_context(name, line_no)));
  }
  // Marks alone do not make a log: a file without a frame fails.
  if (log.frames.empty()) return fail("没有可用帧");
  return log;
}

}  // namespace kv::formats
