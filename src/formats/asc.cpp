#include "formats/asc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/number_text.h"
#include "core/parallel.h"
#include "core/text.h"
#include "formats/base64.h"
#include "formats/candump.h"
#include "formats/contexts.h"
#include "formats/demo_log.h"
#include "formats/frame_csv.h"
#include "formats/line_reader.h"
#include "formats/line_slices.h"
#include "records/error_frame.h"
#include "records/frame_check.h"
#include "records/hex.h"

namespace kv::formats {

namespace nt = kv::number_text;

namespace {

// Counts of lines and of reported frames stop at the largest number rather than wrap.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

inline bool ascii_field_space(char c) {
  // Blank, tab, line feed, form feed and carriage return (not the vertical tab).
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The field scanner behind next_field, without the failure value, for the hot loops.
[[gnu::always_inline]] inline bool take_field(std::string_view& cur, std::string_view& field) {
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

[[gnu::always_inline]] inline const char* skip_field_space(const char* p, const char* end) {
  while (p != end && ascii_field_space(*p)) ++p;
  return p;
}
[[gnu::always_inline]] inline const char* field_end(const char* p, const char* end) {
  while (p != end && !ascii_field_space(*p)) ++p;
  return p;
}

// Seconds written as digits, optionally with a point and 1 to 6 decimals, below 2^31 s: the
// exact integer count of microseconds is the value that rounding the float reading gives (the
// float's error and the product's stay below a quarter of a microsecond at this magnitude). One
// pass, no float; false for every other form.
[[gnu::always_inline]] inline bool exact_micros(const char* p, const char* end, uint64_t& us) {
  const char* q = p;
  uint64_t whole = 0;
  while (q != end && q - p < 11 && static_cast<unsigned>(*q - '0') < 10)
    whole = whole * 10 + static_cast<unsigned>(*q++ - '0');
  if (q == p || q - p > 10 || whole >= (uint64_t{1} << 31)) return false;
  if (q == end) {
    us = whole * 1'000'000;
    return true;
  }
  if (*q != '.' || end - q < 2 || end - q > 7) return false;
  uint64_t frac = 0;
  for (const char* d = q + 1; d != end; ++d) {
    if (static_cast<unsigned>(*d - '0') >= 10) return false;
    frac = frac * 10 + static_cast<unsigned>(*d - '0');
  }
  for (auto d = end - q - 1; d < 6; ++d) frac *= 10;
  us = whole * 1'000'000 + frac;
  return true;
}

// Whether the part of a plain line after what was read leaves it the line it looked like: a
// "#" there makes it a candump line, "Start of measurement" a line to skip.
bool plain_rest(std::string_view rest) {
  return rest.empty() ||
         (rest.find('#') == rest.npos && rest.find("Start of measurement") == rest.npos);
}

// Whether a field is the given text; always inlined, so the per-line tests of the frame-line
// parser stay a length test and a few byte compares whatever the inliner decides elsewhere.
[[gnu::always_inline]] inline bool is(std::string_view field, std::string_view text) {
  return field.size() == text.size() &&
         __builtin_memcmp(field.data(), text.data(), text.size()) == 0;
}

// The fields of a line one after another, as take_field finds them, byte by byte.
class ScannedFields {
 public:
  explicit ScannedFields(std::string_view t) : p_(t.data()), end_(t.data() + t.size()) {}
  // The next field; empty when none is left.
  [[gnu::always_inline]] std::string_view next() {
    const char* b = skip_field_space(p_, end_);
    p_ = field_end(b, end_);
    return {b, static_cast<size_t>(p_ - b)};
  }
  // Where the last field ended.
  const char* at() const { return p_; }

 private:
  const char* p_;
  const char* end_;
};

__extension__ typedef unsigned __int128 Bits128;

inline unsigned low_bit(uint64_t v) { return static_cast<unsigned>(__builtin_ctzll(v)); }
inline unsigned low_bit(Bits128 v) {
  const auto lo = static_cast<uint64_t>(v);
  return lo ? low_bit(lo) : 64 + low_bit(static_cast<uint64_t>(v >> 64));
}

// The same fields of a line shorter than the bits of `Word`, found from masks of where fields
// start and end, built 16 bytes at a time: each field then costs a few instructions whatever its
// length, and no field waits for the scan of the one before it.
template <class Word> class MaskedFields {
 public:
  static constexpr size_t kMax = sizeof(Word) * 8 - 1;

  explicit MaskedFields(std::string_view t) : base_(t.data()) {
    const size_t n = t.size();
    Word space = 0;
    for (size_t k = 0; k < n; k += 16) {
      unsigned bits;
      if (n - k >= 16) bits = separators(base_ + k);
      else if (n >= 16) bits = separators(base_ + n - 16) >> (16 - (n - k));  // the last 16
      else bits = tail(base_, n);
      space |= Word{bits} << k;
    }
    space |= ~Word{0} << n;  // beyond the end counts as a separator
    const Word chars = ~space;
    starts_ = chars & ~(chars << 1);
    ends_ = space & (chars << 1);
    end_ = n;
  }
  // The next field; empty when none is left.
  [[gnu::always_inline]] std::string_view next() {
    if (!starts_) {
      at_ = end_;
      return {base_ + end_, 0};
    }
    const unsigned b = low_bit(starts_);
    at_ = low_bit(ends_);
    starts_ &= starts_ - 1;
    ends_ &= ends_ - 1;
    return {base_ + b, at_ - b};
  }
  // Where the last field ended.
  const char* at() const { return base_ + at_; }

 private:
  // Bit i for each of the 16 bytes at p that is a blank, tab, line feed, form feed or CR.
  static unsigned separators(const char* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto eq = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i m = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(eq(' '), eq('\t')), _mm_or_si128(eq('\n'), eq('\f'))), eq('\r'));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
#else
    unsigned bits = 0;
    for (unsigned i = 0; i < 16; ++i) bits |= unsigned{ascii_field_space(p[i])} << i;
    return bits;
#endif
  }
  static unsigned tail(const char* p, size_t n) {
    char block[16] = {};
    std::memcpy(block, p, n);
    return separators(block) & ((1u << n) - 1);
  }

  const char* base_;
  Word starts_, ends_;
  size_t end_;
  size_t at_ = 0;
};

// Digits only, at most `max` of them; their value.
[[gnu::always_inline]] inline bool plain_digits(std::string_view f, size_t max, uint32_t& v) {
  if (f.empty() || f.size() > max) return false;
  v = 0;
  for (char c : f) {
    const unsigned d = static_cast<unsigned>(c - '0');
    if (d >= 10) return false;
    v = v * 10 + d;
  }
  return true;
}

// Hexadecimal digits only, 1 to 8 of them; their value.
[[gnu::always_inline]] inline bool plain_hex(std::string_view f, uint32_t& v) {
  if (f.empty() || f.size() > 8) return false;
  v = 0;
  for (char c : f) {
    const uint8_t d = kHexDigitValue[static_cast<unsigned char>(c)];
    if (d & 0x80) return false;
    v = v << 4 | d;
  }
  return true;
}

// The plain forms most lines of a log take, read in one pass: a classic data frame of ASC
// ("0.001000 1  100             Rx   d 8 00 01 02 03 04 05 06 07") and a stamped classic candump
// line ("(1700000000.000100) can0 181#0102030405060708 T"). True with `f` filled (all but its
// source) when the line is wholly one of them; every other line, a faulty one among them, is left
// to the general reading, which gives the same frame or the text of the line's failure.
template <class Fields> bool plain_asc_line(std::string_view t, Frame& f) {
  Fields fields(t);
  std::string_view time = fields.next();
  uint64_t us;
  if (!exact_micros(time.data(), time.data() + time.size(), us)) return false;
  uint32_t channel;
  if (!plain_digits(fields.next(), 5, channel) || channel > 0xFFFF) return false;
  std::string_view id_field = fields.next();
  const bool extended = !id_field.empty() && (id_field.back() | 0x20) == 'x';
  if (extended) id_field.remove_suffix(1);
  uint32_t id;
  if (!plain_hex(id_field, id)) return false;
  const std::string_view d = fields.next();
  Dir dir;
  if (is(d, "Rx")) dir = Dir::Rx;
  else if (is(d, "Tx")) dir = Dir::Tx;
  else if (is(d, "?")) dir = Dir::Unknown;
  else return false;
  if (!is(fields.next(), "d")) return false;
  uint32_t count;
  if (!plain_digits(fields.next(), 2, count) || count > 8) return false;
  // The bytes go straight into the frame's inline room (a declined line's frame is dropped).
  f.data.resize(count);
  uint8_t* bytes = f.data.data();
  for (unsigned i = 0; i < count; ++i) {
    const std::string_view b = fields.next();
    if (b.size() != 2) return false;
    const uint8_t hi = kHexDigitValue[static_cast<unsigned char>(b[0])];
    const uint8_t lo = kHexDigitValue[static_cast<unsigned char>(b[1])];
    if ((hi | lo) & 0x80) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  const char* rest = fields.at();
  if (!plain_rest(std::string_view(rest, static_cast<size_t>(t.data() + t.size() - rest))))
    return false;
  f.us = us;
  f.set_original(us);
  f.key.channel = static_cast<uint16_t>(channel);
  f.key.id = id;
  f.key.extended = extended;
  f.dir = dir;
  return true;
}

template <class Fields>
bool plain_candump_line(std::string_view t, std::optional<uint64_t>& capture_start, Frame& f) {
  Fields fields(t);
  const std::string_view time = fields.next();
  uint64_t stamp;
  if (time.size() < 2 || time.front() != '(' || time.back() != ')' ||
      !exact_micros(time.data() + 1, time.data() + time.size() - 1, stamp))
    return false;
  std::string_view channel = fields.next();
  if (channel.size() >= 4 && channel.starts_with("can")) channel.remove_prefix(3);
  else if (channel.size() >= 5 && channel.starts_with("vcan")) channel.remove_prefix(4);
  else return false;
  uint32_t number;
  if (!plain_digits(channel, 5, number) || number >= 0xFFFF) return false;
  const std::string_view frame = fields.next();
  const size_t hash = frame.find('#');
  if (hash == frame.npos) return false;
  const std::string_view id_field = frame.substr(0, hash);
  uint32_t id;
  // An error frame's identifier word is left to the general reading.
  if (!plain_hex(id_field, id) || (id_field.size() == 8 && (id & 0x20000000u))) return false;
  const std::string_view data = frame.substr(hash + 1);
  if (data.size() % 2 != 0 || data.size() > 16) return false;
  const size_t count = data.size() / 2;
  f.data.resize(count);
  uint8_t* bytes = f.data.data();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t hi = kHexDigitValue[static_cast<unsigned char>(data[2 * i])];
    const uint8_t lo = kHexDigitValue[static_cast<unsigned char>(data[2 * i + 1])];
    if ((hi | lo) & 0x80) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  const char* rest = fields.at();
  const std::string_view after(rest, static_cast<size_t>(t.data() + t.size() - rest));
  if (after.find("Start of measurement") != after.npos) return false;
  const uint64_t start = capture_start ? *capture_start : stamp;
  if (stamp < start) return false;
  capture_start = start;
  const std::string_view d = fields.next();
  f.dir = is(d, "R") ? Dir::Rx : is(d, "T") ? Dir::Tx : Dir::Unknown;
  f.us = stamp - start;
  f.set_original(stamp);
  f.key.channel = static_cast<uint16_t>(number + 1);
  f.key.id = id;
  f.key.extended = id_field.size() > 3;
  return true;
}

bool read_plain_line(std::string_view t, std::optional<uint64_t>& capture_start, Frame& f) {
  if (t.empty()) return false;
  if (t.size() <= MaskedFields<uint64_t>::kMax)
    return t[0] == '(' ? plain_candump_line<MaskedFields<uint64_t>>(t, capture_start, f)
                       : plain_asc_line<MaskedFields<uint64_t>>(t, f);
  if (t.size() <= MaskedFields<Bits128>::kMax)
    return t[0] == '(' ? plain_candump_line<MaskedFields<Bits128>>(t, capture_start, f)
                       : plain_asc_line<MaskedFields<Bits128>>(t, f);
  return t[0] == '(' ? plain_candump_line<ScannedFields>(t, capture_start, f)
                     : plain_asc_line<ScannedFields>(t, f);
}

// Pieces separated by Unicode white space (comment-line fields).
struct Pieces {
  std::string_view rest;
  std::optional<std::string_view> next() {
    std::string_view piece = next_white_space_field(rest);
    if (piece.empty()) return std::nullopt;
    return piece;
  }
};

// Digits with at most one point and digits on both sides: std::from_chars reads this form
// exactly as the general float reader does, without its checks and copy.
bool plain_decimal(std::string_view s) {
  size_t i = 0, n = s.size(), dot = n;
  for (; i < n; ++i) {
    char c = s[i];
    if (c == '.' && dot == n) dot = i;
    else if (c < '0' || c > '9') return false;
  }
  return n > 0 && dot != 0 && dot + 1 != n;
}

// Takes the next field into `var` or fails with the missing-field text.
#define KV_FIELD(var)   \
  std::string_view var; \
  if (!take_field(cur, var)) return fail("缺少字段")

// `count` fields of exactly two hexadecimal digits.
Result<void> read_byte_fields(std::string_view& cur, uint64_t count, Payload& out,
                              PayloadArena* arena) {
  uint8_t bytes[64];
  const char* p = cur.data();
  const char* end = p + cur.size();
  for (uint64_t i = 0; i < count; ++i) {
    while (p != end && ascii_field_space(*p)) ++p;
    if (p == end) return fail("缺少字段");
    if (end - p < 2 || (end - p > 2 && !ascii_field_space(p[2]))) return fail("非法字节");
    uint8_t hi = kHexDigitValue[static_cast<unsigned char>(p[0])];
    uint8_t lo = kHexDigitValue[static_cast<unsigned char>(p[1])];
    if ((hi | lo) & 0x80) return fail("非法字节");
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    p += 2;
  }
  cur = std::string_view(p, static_cast<size_t>(end - p));
  if (arena) out.assign({bytes, static_cast<size_t>(count)}, *arena);
  else out.assign({bytes, static_cast<size_t>(count)});
  return {};
}

// The flags of a "CANFD" line: after the bytes, message duration, bit count and the flags in
// hexadecimal (then CRC and bit timing). None when the line ends before them or the field is no
// hexadecimal number, and the line reads as one without them.
constexpr uint32_t kAscFlagRemote = 0x10;
constexpr uint32_t kAscFlagEdl = 0x1000;
std::optional<uint32_t> asc_fd_flags(std::string_view cur) {
  std::string_view duration, bits, flags;
  if (!take_field(cur, duration) || !take_field(cur, bits) || !take_field(cur, flags))
    return std::nullopt;
  uint32_t v;
  if (!plain_hex(flags, v)) return std::nullopt;
  return v;
}

// A classic data line whose count is one hexadecimal digit 9 to F, a DLC above 8, carries 8
// bytes: true with them read. False for every other count, and when a ninth byte field follows
// ("d 9" and nine bytes), so that the line reads as before.
bool long_dlc_bytes(std::string_view count_field, std::string_view& cur, Payload& out,
                    PayloadArena* arena) {
  if (count_field.size() != 1) return false;
  const uint8_t dlc = kHexDigitValue[static_cast<unsigned char>(count_field[0])];
  if (dlc < 9 || dlc > 15) return false;
  std::string_view rest = cur;
  if (!read_byte_fields(rest, 8, out, arena)) return false;
  std::string_view after = rest, ninth;
  if (take_field(after, ninth) && ninth.size() == 2 &&
      !((kHexDigitValue[static_cast<unsigned char>(ninth[0])] |
         kHexDigitValue[static_cast<unsigned char>(ninth[1])]) &
        0x80))
    return false;
  cur = rest;
  return true;
}

Result<Frame> read_asc_line(std::string_view cur, const SharedText& source, PayloadArena* arena) {
  Frame f;
  f.source = source;
  KV_FIELD(time_field);
  f.us = KV_TRY(parse_seconds(time_field));
  f.set_original(f.us);
  KV_FIELD(second);
  bool canfd = is(second, "CANFD");
  std::string_view channel_field = canfd ? KV_TRY(next_field(cur)) : second;
  f.key.channel = KV_TRY(nt::parse_uint<uint16_t>(channel_field));
  Dir fd_dir = Dir::Unknown;
  if (canfd) {
    std::string_view d = KV_TRY(next_field(cur));
    fd_dir = KV_TRY(parse_dir(d));
  }
  KV_FIELD(id_field);
  if (is(id_field, "ErrorFrame")) {
    f.error = true;
    f.dir = canfd ? fd_dir : Dir::Unknown;
    return f;
  }
  if (!id_field.empty() && (id_field.back() == 'x' || id_field.back() == 'X')) {
    f.key.extended = true;
    id_field.remove_suffix(1);
  }
  f.key.id = KV_TRY(nt::parse_hex_uint<uint32_t>(id_field));
  if (!canfd) {
    KV_FIELD(d);
    f.dir = KV_TRY(parse_dir(d));
    KV_FIELD(type);
    if (is(type, "r") || is(type, "R")) {
      std::string_view rest = cur;
      auto dlc = next_field(rest);
      // A DLC left out before the trailing fields ("r Length = 1704000 ...") is 0, as a bare r.
      const bool left_out = !dlc || is(*dlc, "Length");
      f.set_remote(left_out ? uint8_t{0} : KV_TRY(nt::parse_uint<uint8_t>(*dlc)));
      return f;
    }
    if (!is(type, "d")) return fail("不支持的帧类型");
    KV_FIELD(count_field);
    if (long_dlc_bytes(count_field, cur, f.data, arena)) return f;
    uint64_t count = KV_TRY(nt::parse_uint<uint64_t>(count_field));
    if (count > 64) return fail("数据过长");
    KV_CHECK(read_byte_fields(cur, count, f.data, arena));
    return f;
  }
  f.dir = fd_dir;
  f.fd = true;
  std::string_view brs = KV_TRY(next_field(cur));
  if (!is(brs, "0") && !is(brs, "1")) {
    brs = KV_TRY(next_field(cur));  // a symbolic message name stood before it
    if (!is(brs, "0") && !is(brs, "1")) return fail("FD 标志错误");
  }
  f.brs = is(brs, "1");
  std::string_view esi = KV_TRY(next_field(cur));
  if (!is(esi, "0") && !is(esi, "1")) return fail("FD 标志错误");
  std::string_view dlc_field = KV_TRY(next_field(cur));
  uint8_t dlc;
  if (dlc_field.size() == 1) {
    uint64_t v = KV_TRY(nt::parse_hex_u64(dlc_field));
    dlc = static_cast<uint8_t>(v);
  } else {
    dlc = KV_TRY(nt::parse_uint<uint8_t>(dlc_field));
  }
  std::string_view count_field = KV_TRY(next_field(cur));
  uint64_t count = KV_TRY(nt::parse_uint<uint64_t>(count_field));
  // A data length of 0 with a DLC is a remote frame of that DLC, and a classic frame of 8 bytes
  // may carry a DLC of 9 to 15: both are known classic only once the flags after the bytes are.
  const bool remote = count == 0 && dlc >= 1 && dlc <= 8;
  const bool long_dlc = count == 8 && dlc > 8 && dlc <= 15;
  if (!remote && !long_dlc) {
    uint8_t expect = KV_TRY(dlc_from_len(count));
    if (expect != dlc) return fail("DLC 与数据长度不符");
  }
  KV_CHECK(read_byte_fields(cur, count, f.data, arena));
  // With the flags field, EDL clear makes a frame that fits classic CAN (no BRS, at most 8
  // bytes) a classic frame; a longer one stays CAN FD whatever the flags say.
  const std::optional<uint32_t> flags = asc_fd_flags(cur);
  const bool classic = flags && !(*flags & kAscFlagEdl) && !f.brs && count <= 8;
  if (remote) {
    // Also without the flags field, but never against them.
    if (f.brs || (flags && !classic)) return fail("DLC 与数据长度不符");
  } else if (long_dlc && !classic) {
    return fail("DLC 与数据长度不符");
  }
  if (remote || (classic && count == 0 && (*flags & kAscFlagRemote))) {
    f.fd = false;
    f.set_remote(dlc);
    return f;
  }
  if (classic) f.fd = false;
  return f;
}

Result<std::string> decode_text_b64(std::string_view piece) {
  std::string bytes = KV_TRY(base64_decode(piece));
  if (!utf8_valid(bytes)) return fail("invalid utf-8 sequence");
  return bytes;
}

// Whether a piece is decimal digits only.
bool all_digits(std::string_view piece) {
  return !piece.empty() &&
         std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<void> read_mark_line(std::string_view rest, Log& log) {
  Pieces p{rest};
  Mark m;
  auto us = p.next();
  if (!us) return fail("缺少时间");
  m.us = KV_TRY(nt::parse_uint<uint64_t>(*us));
  auto end = p.next();
  if (!end) return fail("缺少结束时间");
  m.end = KV_TRY(nt::parse_int<int64_t>(*end));
  // The writer puts one blank before the name, so an empty name before a cursor B leaves two
  // ("// KV 0 -1  5"): the number after them is the cursor, not a name.
  std::string_view after = p.rest;
  const bool no_name = p.rest.size() > 2 && p.rest.starts_with("  ") && p.rest[2] >= '0' &&
                       p.rest[2] <= '9' && all_digits(next_white_space_field(after));
  if (!no_name)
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

Result<uint64_t> parse_seconds(std::string_view s) {
  uint64_t us;
  if (exact_micros(s.data(), s.data() + s.size(), us)) return us;
  double t;
  if (plain_decimal(s) && s.size() < 40) {
    std::from_chars(s.data(), s.data() + s.size(), t);
  } else {
    t = KV_TRY(nt::parse_float(s));
  }
  if (!std::isfinite(t) || t < 0 || t >= 9e9) return fail("时间戳无效");
  return static_cast<uint64_t>(std::round(t * 1e6));
}

Result<Dir> parse_dir(std::string_view f) {
  if (f == "Rx") return Dir::Rx;
  if (f == "Tx") return Dir::Tx;
  if (f == "?") return Dir::Unknown;
  return fail("方向错误");
}

namespace {

// A field that a frame line's channel could be (a number, perhaps too large for one).
bool channel_form(std::string_view f) {
  if (f.starts_with('+')) f.remove_prefix(1);
  return all_digits(f);
}

// A field that a frame line's identifier could be, its "x" of an extended one included.
bool identifier_form(std::string_view f) {
  if (!f.empty() && (f.back() == 'x' || f.back() == 'X')) f.remove_suffix(1);
  if (f.starts_with('+')) f.remove_prefix(1);
  return !f.empty() && std::all_of(f.begin(), f.end(), [](char c) {
    return !(kHexDigitValue[static_cast<unsigned char>(c)] & 0x80);
  });
}

// An ASC event line: after a valid time, a field that is neither a channel nor "CANFD", or after
// the channel one that is neither "ErrorFrame" nor an identifier.
bool asc_event_line(std::string_view t) {
  // A time begins with a digit or a point (a sign, "inf" or "nan" never make a valid one).
  if (t.empty() || !((t[0] >= '0' && t[0] <= '9') || t[0] == '.')) return false;
  std::string_view cur = t, time, second, third;
  if (!take_field(cur, time) || !take_field(cur, second) || is(second, "CANFD")) return false;
  if (channel_form(second)) {
    if (!take_field(cur, third) || is(third, "ErrorFrame") || identifier_form(third)) return false;
  }
  return parse_seconds(time).has_value();
}

Result<Frame> read_general_line(std::string_view text, std::optional<uint64_t>& capture_start,
                                uint64_t latest_us, const SharedText& source, PayloadArena* arena) {
  if (text.find('#') != text.npos)
    return read_candump_line(text, capture_start, latest_us, source, arena);
  return read_asc_line(text, source, arena);
}

}  // namespace

Result<Frame> read_text_line(std::string_view text, std::optional<uint64_t>& capture_start,
                             uint64_t latest_us, const SharedText& source, PayloadArena* arena) {
  Frame f;
  if (read_plain_line(text, capture_start, f)) {
    f.source = source;
    return f;
  }
  return read_general_line(text, capture_start, latest_us, source, arena);
}

namespace {

// A frame line's frame, read already, into the log: its notes applied, checked.
Result<void> place_frame(Frame& f, Log& log, TextState& st, bool index) {
  if (st.frame_note) {
    f.set_original(st.frame_note->original);
    f.source = std::move(st.frame_note->source);
    st.frame_note.reset();
  }
  if (st.error_note) {
    TextState::ErrorNote& e = *st.error_note;
    if (!f.error || f.key.channel != e.key.channel) return fail("错误帧元数据不符");
    f.key = e.key;
    f.dir = e.dir;
    f.fd = e.fd;
    f.brs = e.brs;
    f.data = std::move(e.data);
    st.error_note.reset();
  }
  KV_CHECK(check_frame(f));
  if (index) push_frame(log, std::move(f));
  else push_frame_unindexed(log, std::move(f));
  return {};
}

// A frame line, read in one of its plain forms already (`plain`) or now. `at_latest` tells
// whether it took the log's latest time (a candump line without a stamp).
Result<void> frame_line(std::string_view t, Frame* plain, Log& log, TextState& st, bool& at_latest,
                        PayloadArena* arena, bool index) {
  if (plain) {
    at_latest = false;
    plain->source = st.source;
    return place_frame(*plain, log, st, index);
  }
  Frame f = KV_TRY(read_general_line(t, st.capture_start, log.latest_us, st.source, arena));
  at_latest = !f.original() && f.us == log.latest_us && t.find('#') != t.npos;
  return place_frame(f, log, st, index);
}

// Lines that other loggers write beside their frames: skipped, and counted for the notes.
bool skipped_line(std::string_view t, TextState::Skipped& skipped) {
  if (t[0] == 'D') {
    const std::optional<uint64_t> dropped = candump_drop_count(t);
    if (!dropped) return false;
    skipped.dropped_frames = saturating_add(skipped.dropped_frames, *dropped);
    return true;
  }
  if (!asc_event_line(t)) return false;
  ++skipped.event_lines;
  return true;
}

// The line rules; frame lines go to `frame`, with their frame when read in a plain form.
template <class FrameLine>
Result<void> text_rules(std::string_view t, Log& log, TextState& st, FrameLine&& frame) {
  size_t n = t.size();
  if (n == 0) return {};
  // Frame lines begin with a digit or "(" (or a candump channel): none of the header and
  // comment prefixes can match them, which spares the prefix tests on the common path.
  char c0 = t[0];
  bool maybe_prefixed =
      c0 == '/' || c0 == 'b' || c0 == 'd' || c0 == 'B' || c0 == 'E' || c0 == 'i' || c0 == 'n';
  if (!maybe_prefixed) {
    Frame f;
    if (read_plain_line(t, st.capture_start, f)) return frame(&f);
    if (t.find("Start of measurement") != t.npos) return {};
    if (skipped_line(t, st.skipped)) return {};
    return frame(nullptr);
  }
  if (n >= 12 && t.starts_with("// KV_ERROR ")) {
    std::string bytes = KV_TRY(base64_decode(t.substr(12)));
    st.error_note = KV_TRY(read_frame_array(bytes));
    return {};
  }
  if (n >= 12 && t.starts_with("// KV_FRAME ")) {
    Pieces p{t.substr(12)};
    auto first = p.next();
    if (!first) return fail("无原始时间");
    int64_t original = KV_TRY(nt::parse_int<int64_t>(*first));
    TextState::FrameNote note;
    if (original >= 0) note.original = static_cast<uint64_t>(original);
    if (auto src = p.next()) note.source = SharedText(KV_TRY(decode_text_b64(*src)));
    else note.source = st.source;
    st.frame_note = std::move(note);
    return {};
  }
  if (n >= 6 && t.starts_with("// KV ")) return read_mark_line(t.substr(6), log);
  if (n >= 6 && t.starts_with("base ")) {
    if (t.starts_with("base hex") && t.find("relative") == t.npos) return {};
    return fail("仅支持绝对时间 HEX ASC");
  }
  if (t.starts_with("//") || t.starts_with("date ") || t.starts_with("Begin ") ||
      t.starts_with("End ") || t.starts_with("internal events") || t.starts_with("no internal") ||
      t.find("Start of measurement") != t.npos)
    return {};
  return frame(nullptr);
}

// The text path's parse of a whole source, or of one slice of it (formats/line_slices). Read
// ahead of the slices before it, a slice starts with no pending note and the capture start the
// first slice left, and notes what it took from them: the notes its first frame line would
// consume, the capture start of its stamped candump lines and the frames placed at the latest
// time, which only rise when the true latest time is known.
class TextParser {
 public:
  using State = TextState;

  TextParser(const TextState& in, uint64_t latest_us, bool ahead, SharedText source)
      : ahead_(ahead), assumed_start_(in.capture_start) {
    if (!ahead) {
      st_.frame_note = in.frame_note;
      st_.error_note = in.error_note;
      st_.skipped = in.skipped;  // ahead, a slice counts its own, added once joined
    }
    st_.capture_start = in.capture_start;
    st_.source = std::move(source);
    log.latest_us = ahead ? 0 : latest_us;
  }

  LineResult line(std::string_view t) {
    return text_rules(t, log, st_, [&](Frame* plain) { return frame(t, plain); });
  }

  bool settle(const TextState& truth, const Log& before) {
    if ((took_frame_note_ && truth.frame_note) || (took_error_note_ && truth.error_note) ||
        (took_start_ && truth.capture_start != assumed_start_))
      return false;
    if (before.latest_us > 0)
      for (size_t at : at_latest_)
        log.frames[at].us = std::max(log.frames[at].us, before.latest_us);
    if (!saw_frame_) {
      if (!st_.frame_note) st_.frame_note = truth.frame_note;
      if (!st_.error_note) st_.error_note = truth.error_note;
    }
    if (!took_start_) st_.capture_start = truth.capture_start;
    st_.skipped += truth.skipped;
    return true;
  }

  const TextState& state() const { return st_; }
  Retime retime() const { return {}; }  // a settled slice's times are final

  Log log;
  PayloadArena arena;
  bool index = true;  // whether frames go to the index as they come

 private:
  Result<void> frame(std::string_view t, Frame* plain) {
    if (ahead_) {
      if (!saw_frame_) {
        saw_frame_ = true;
        took_frame_note_ = !st_.frame_note;
        took_error_note_ = !st_.error_note;
      }
      if (!took_start_ && t[0] == '(' && t.find('#') != t.npos) took_start_ = true;
    }
    const size_t at = log.frames.size();
    bool at_latest = false;
    KV_CHECK(frame_line(t, plain, log, st_, at_latest, &arena, index));
    if (ahead_ && at_latest) at_latest_.push_back(at);
    return {};
  }

  TextState st_;
  bool ahead_;
  std::optional<uint64_t> assumed_start_;
  bool saw_frame_ = false, took_frame_note_ = false, took_error_note_ = false, took_start_ = false;
  std::vector<size_t> at_latest_;
};

// The text path's loop: its line context, and progress before lines 1, 4097, 8193, ...
const LineRules kTextLines{.context = line_context, .overlong_in_context = true};

// The notes of the lines skipped in a whole text, after the log's own marks.
void add_skipped_notes(Log& log, const TextState::Skipped& skipped) {
  if (skipped.event_lines)
    log.events.push_back(new_mark(fmt::format("ASC · 已跳过 {} 个事件行", skipped.event_lines), 0));
  if (skipped.dropped_frames)
    log.events.push_back(
        new_mark(fmt::format("candump 报告丢失 {} 帧", skipped.dropped_frames), 0));
}

}  // namespace

TextState::Skipped& TextState::Skipped::operator+=(const Skipped& other) {
  event_lines = saturating_add(event_lines, other.event_lines);
  dropped_frames = saturating_add(dropped_frames, other.dropped_frames);
  return *this;
}

Result<void> apply_text_line(std::string_view t, Log& log, TextState& st) {
  bool at_latest;
  return text_rules(t, log, st, [&](Frame* plain) {
    return frame_line(t, plain, log, st, at_latest, nullptr, true);
  });
}

struct TextPieceReader::Parse {
  // Lines are handed on in groups of whole progress periods, so that each group's reader reports
  // where a reader of the whole text would; a group is handed on once it holds this many bytes.
  static constexpr size_t kGroup = 4 << 20;

  Parse(std::string_view n, const Progress& pr, uint64_t t, const ReadOptions& o)
      : name(n),
        progress(pr),
        total(std::max<uint64_t>(t, 1)),
        options(o),
        parser(TextState{}, 0, false, SharedText(n)) {
    parser.log.name = name;
    reserve_frames(parser.log, std::min<uint64_t>(t / 40, 1u << 24));
  }

  Result<void> run(std::string_view text) {
    ByteStream s = ByteStream::memory(text);
    Progress shifted;
    if (progress)
      shifted = [&](uint64_t t, uint64_t d, std::span<const Frame> f) {
        return progress(t, done + d, f);
      };
    if (options.sliced(text.size())) {
      // A large group is read on many threads, as a whole text would be; the log is indexed once
      // at the end.
      parser.index = false;
      sliced = true;
      uint64_t n = 0;
      const TextState end = KV_TRY(read_in_slices(s, name, kTextLines, shifted, total, options,
                                                  parser, TextPlace{line_no, false}, &n));
      // The next group goes on from the state this one ended with.
      parser = resumed_parse(parser, end, name);
      line_no += n;
      done += text.size();
      return {};
    }
    LineReader lines(s, name, kTextLines, line_no);
    KV_CHECK(lines.run(shifted, total, parser.log.frames,
                       [&](std::string_view t, uint64_t) { return parser.line(t); }));
    line_no = lines.lines();
    done += lines.bytes();
    return {};
  }

  Result<void> add(std::string_view piece) {
    const size_t from = held.size();
    held.append(piece);
    for (size_t i = held.find('\n', from); i != std::string::npos; i = held.find('\n', i + 1))
      if (++lines_held % kTextLines.every == 0) cut = i + 1;
    // A line too long for any reader fails there and then, as in a whole read.
    const size_t last = held.rfind('\n');
    const size_t open = held.size() - (last == std::string::npos ? 0 : last + 1);
    if (open > kMaxLine) cut = held.size();
    if (cut < kGroup && open <= kMaxLine) return {};
    KV_CHECK(run(std::string_view(held).substr(0, cut)));
    held.erase(0, cut);
    cut = 0;
    lines_held %= kTextLines.every;
    return {};
  }

  Result<Log> finish() {
    if (!held.empty()) KV_CHECK(run(held));
    held.clear();
    if (parser.log.frames.empty()) return fail("没有可用帧");
    if (sliced) index_frames(parser.log);
    add_skipped_notes(parser.log, parser.state().skipped);
    return std::move(parser.log);
  }

  std::string name;
  Progress progress;
  uint64_t total;
  ReadOptions options;
  TextParser parser;
  bool sliced = false;  // a group was read in slices, so the index is built at the end
  std::string held;     // lines not yet handed on
  size_t cut = 0;       // the end of the last whole progress period in `held`
  uint64_t lines_held = 0;
  uint64_t line_no = 0;
  uint64_t done = 0;
};

TextPieceReader::TextPieceReader(std::string_view name, const Progress& progress, uint64_t total,
                                 const ReadOptions& options)
    : parse_(std::make_unique<Parse>(name, progress, total, options)) {}
TextPieceReader::TextPieceReader(TextPieceReader&&) noexcept = default;
TextPieceReader::~TextPieceReader() = default;
Result<void> TextPieceReader::add(std::string_view piece) { return parse_->add(piece); }
Result<Log> TextPieceReader::finish() { return parse_->finish(); }

Result<Log> read_text(ByteStream& source, std::string_view name, const Progress& progress,
                      uint64_t total, const ReadOptions& options) {
  TextParser p(TextState{}, 0, false, SharedText(name));
  p.log.name = std::string(name);
  // A typical line of a frame log is 40 to 60 bytes; reserving avoids most regrowth copies.
  if (source.size() > 0) reserve_frames(p.log, std::min<uint64_t>(source.size() / 40, 1u << 24));
  TextState::Skipped skipped;
  if (options.sliced(source.size())) {
    skipped = KV_TRY(read_in_slices(source, name, kTextLines, progress, total, options, p)).skipped;
  } else {
    LineReader lines(source, name, kTextLines);
    KV_CHECK(lines.run(progress, total, p.log.frames,
                       [&](std::string_view text, uint64_t) { return p.line(text); }));
    skipped = p.state().skipped;
  }
  if (p.log.frames.empty()) return fail("没有可用帧");
  add_skipped_notes(p.log, skipped);
  return std::move(p.log);
}

// ---- Writing ----

namespace {

// "{seconds}.{micros:06} "
void append_time(std::string& out, uint64_t us) {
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

void append_frame_note(std::string& out, const Frame& f, bool with_source) {
  out.append("// KV_FRAME ");
  if (f.original()) append_decimal(out, *f.original());
  else out.append("-1");
  out.push_back(' ');
  if (with_source) base64_append(out, f.source.view());
  out.push_back('\n');
}

// The bare form an error-frame line alone reads back as; anything else needs an error note.
bool bare_error(const Frame& f) {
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
  if (f.error) {
    append_decimal(out, f.key.channel);
    out.append(" ErrorFrame\n");
    return {};
  }
  if (f.remote()) {
    append_decimal(out, f.key.channel);
    out.push_back(' ');
    append_id(out, f.key);
    out.push_back(' ');
    out.append(dir_name(f.dir));
    out.append(" r ");
    append_decimal(out, *f.remote());
    out.push_back('\n');
    return {};
  }
  if (f.fd) {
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
    // ASC readers find the bytes after a two-column length, and take the frame's kind from the
    // flags after them: message duration and bit count (unknown, 0), the flags (FDF, and BRS
    // when set), the CRC and the four bit-timing fields (unknown, 0).
    out.push_back(' ');
    if (f.data.size() < 10) out.push_back(' ');
    append_decimal(out, f.data.size());
    out.push_back(' ');
    append_hex_bytes(out, f.data.span());
    out.append(f.brs ? " 0 0 3000 0 0 0 0 0\n" : " 0 0 1000 0 0 0 0 0\n");
    return {};
  }
  append_decimal(out, f.key.channel);
  out.push_back(' ');
  append_id(out, f.key);
  out.push_back(' ');
  out.append(dir_name(f.dir));
  out.append(" d ");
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
  base64_append(out, m.name);
  if (m.cursor_b) {
    out.push_back(' ');
    append_decimal(out, *m.cursor_b);
    if (anchor) {
      out.push_back(' ');
      append_decimal(out, *anchor);
    }
  }
  out.push_back('\n');
}

// Position that frame `a` takes among the frames exported for [from, to], when it is written.
std::optional<uint64_t> export_anchor(const Log& log, const Mark& m, uint64_t from, uint64_t to) {
  if (!m.anchor || !m.cursor_b) return std::nullopt;
  uint64_t a = *m.anchor;
  if (a >= log.frames.size()) return std::nullopt;
  uint64_t t = log.frames[a].us;
  if (t != m.us || t < from || t > to) return std::nullopt;
  if (log.out_of_order) {
    uint64_t n = 0;
    for (uint64_t i = 0; i < a; ++i)
      if (log.frames[i].us >= from && log.frames[i].us <= to) ++n;
    return n;
  }
  auto first = std::lower_bound(log.frames.begin(), log.frames.end(), from,
                                [](const Frame& f, uint64_t v) { return f.us < v; });
  return a - static_cast<uint64_t>(first - log.frames.begin());
}

}  // namespace

// Frames whose lines are composed in one piece of work when a log is written.
constexpr size_t kWriteChunk = 16 * 1024;

Result<void> write_asc(const Log& log, ByteSink& sink, uint64_t from, uint64_t to) {
  std::string line;
  line.reserve(256);
  line.append(kAscHeader1);
  line.push_back('\n');
  line.append(kAscHeader2);
  line.push_back('\n');
  sink.write(line);
  for (const Mark& m : log.events) {
    uint64_t b = m.cursor_b.value_or(m.us);
    uint64_t lo = std::min(m.us, b), hi = std::max(m.us, b);
    bool before = hi < from && (m.end < 0 || static_cast<uint64_t>(m.end) < from);
    if (lo > to || before) continue;
    line.clear();
    append_mark(line, m, export_anchor(log, m, from, to));
    sink.write(line);
  }
  // The frames' lines are composed in chunks on many threads and written in order; a frame's
  // lines depend on nothing but the frame and the log's name. A chunk's text is about a megabyte:
  // a short window keeps few of them waiting.
  struct Chunk {
    std::string text;
    Result<void> status;  // the first frame that cannot be written ends the chunk before it
  };
  const size_t n = log.frames.size();
  const size_t chunks = (n + kWriteChunk - 1) / kWriteChunk;
  const size_t threads = chunks > 1 ? idle_cores() : 1;
  Result<void> failure;
  run_in_order(
      chunks, threads + 2,
      [&](size_t k, const std::atomic<bool>&) {
        Chunk c;
        c.text.reserve(kWriteChunk * 64);
        const size_t end = std::min(n, (k + 1) * kWriteChunk);
        for (size_t i = k * kWriteChunk; i < end && c.status; ++i) {
          const Frame& f = log.frames[i];
          if (f.us < from || f.us > to) continue;
          const size_t at = c.text.size();
          if (f.source == log.name || f.source == kDemoLogName) {
            if (f.original() != f.us) append_frame_note(c.text, f, false);
          } else {
            append_frame_note(c.text, f, true);
          }
          c.status = append_frame_body(c.text, f);
          if (!c.status) c.text.resize(at);
        }
        return c;
      },
      [&](size_t, Chunk c) {
        sink.write(c.text);
        if (!c.status) {
          failure = std::move(c.status);
          return false;
        }
        return !sink.failed();
      },
      threads);
  KV_CHECK(std::move(failure));
  return sink.status();
}

std::string write_error_record(const Key& key, Dir dir, bool fd, bool brs,
                               std::span<const uint8_t> payload) {
  return write_frame_array(key, dir, fd, brs, payload);
}

Result<void> write_frames(const Log& log, ByteSink& sink, uint64_t from, uint64_t to,
                          const std::vector<Message>* messages) {
  if (messages) return write_frame_csv(log, sink, from, to, *messages);
  return write_asc(log, sink, from, to);
}

Result<void> write_frame_line(const Frame& frame, ByteSink& sink, std::string& line) {
  line.clear();
  append_frame_note(line, frame, true);
  KV_CHECK(append_frame_body(line, frame));
  sink.write(line);
  return sink.status();
}

Result<void> write_mark_line(const Mark& mark, ByteSink& sink, std::string& line) {
  line.clear();
  append_mark(line, mark, std::nullopt);
  sink.write(line);
  return sink.status();
}

Result<void> write_frame_line(const Frame& frame, ByteSink& sink) {
  std::string line;
  return write_frame_line(frame, sink, line);
}

Result<void> write_mark_line(const Mark& mark, ByteSink& sink) {
  std::string line;
  return write_mark_line(mark, sink, line);
}

Result<std::string> log_to_text(const Log& log) {
  std::string out;
  MemorySink sink(out);
  KV_CHECK(write_frames(log, sink, 0, UINT64_MAX));
  return out;
}

}  // namespace kv::formats
