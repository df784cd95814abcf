#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/text.h"

namespace kv::number_text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits read left to right: the first invalid digit or the first overflow decides, as a
// sequential reader reports them.
Result<uint64_t> accumulate(std::string_view digits, uint64_t max) {
  if (digits.empty()) return fail(kInvalidDigit);  // a lone sign
  uint64_t v = 0;
  for (char c : digits) {
    if (!is_digit(c)) return fail(kInvalidDigit);
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (max - d) / 10) return fail(kTooLarge);
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

Result<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
  if (text.empty()) return fail(kEmptyInt);
  if (text.front() == '+') text.remove_prefix(1);
  return accumulate(text, max);
}

namespace {

// A signed decimal whose magnitude is read in U, left to right; `pos_max` is the largest positive
// magnitude and the negative side may reach one more. The first invalid digit or overflow decides.
template <class S, class U>
Result<S> signed_digits(std::string_view text, U pos_max, U neg_max) {
  if (text.empty()) return fail(kEmptyInt);
  bool neg = false;
  if (text.front() == '+' || text.front() == '-') {
    neg = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return fail(kInvalidDigit);
  const U bound = neg ? neg_max : pos_max;
  U v = 0;
  for (char c : text) {
    if (!is_digit(c)) return fail(kInvalidDigit);
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (bound - d) / 10) return fail(neg ? kTooSmall : kTooLarge);
    v = v * 10 + d;
  }
  if (!neg) return static_cast<S>(v);
  if (v == 0) return S{0};
  return -static_cast<S>(v - 1) - 1;
}

}  // namespace

Result<int64_t> parse_signed(std::string_view text, int64_t min, int64_t max) {
  return signed_digits<int64_t, uint64_t>(text, static_cast<uint64_t>(max),
                                          static_cast<uint64_t>(-(min + 1)) + 1);
}

Result<Int128> parse_i128(std::string_view text) {
  __extension__ typedef unsigned __int128 U128;
  const U128 max_pos = (U128(1) << 127) - 1;
  return signed_digits<Int128, U128>(text, max_pos, max_pos + 1);
}

Result<uint64_t> parse_hex_u64(std::string_view text) {
  if (text.empty()) return fail(kEmptyInt);
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail(kInvalidDigit);
  uint64_t v = 0;
  for (char c : text) {
    int digit = hex_digit(c);
    if (digit < 0) return fail(kInvalidDigit);
    auto d = static_cast<unsigned>(digit);
    if (v > (UINT64_MAX >> 4)) return fail(kTooLarge);
    v = (v << 4) | d;
  }
  return v;
}

Result<double> parse_float(std::string_view text) {
  if (text.empty()) return fail(kEmptyFloat);
  std::string_view body = text;
  bool neg = false;
  if (body.front() == '+' || body.front() == '-') {
    neg = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_lowered(body, "inf") || equals_lowered(body, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_lowered(body, "nan")) {
    return neg ? -std::numeric_limits<double>::quiet_NaN()
               : std::numeric_limits<double>::quiet_NaN();
  }
  // Grammar check: digits [ "." digits ] [ (e|E) [sign] digits ], one side of the point non-empty.
  size_t i = 0, n = body.size();
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(body[i])) ++i, ++int_digits;
  if (i < n && body[i] == '.') {
    ++i;
    while (i < n && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return fail(kInvalidFloat);
  size_t mantissa_end = i;
  long long exp_value = 0;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (body[i] == '+' || body[i] == '-')) eneg = body[i++] == '-';
    size_t exp_digits = 0;
    while (i < n && is_digit(body[i])) {
      if (exp_value < 1000000000) exp_value = exp_value * 10 + (body[i] - '0');
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return fail(kInvalidFloat);
    if (eneg) exp_value = -exp_value;
  }
  if (i != n) return fail(kInvalidFloat);

  // std::from_chars takes no leading '+' and a "5." form only as "5"; it is correctly rounded.
  std::string tmp;
  tmp.reserve(n + 2);
  if (neg) tmp.push_back('-');
  if (int_digits == 0) tmp.push_back('0');  // ".5" as "0.5"
  std::string_view mantissa = body.substr(0, mantissa_end);
  if (frac_digits == 0 && mantissa.ends_with('.')) mantissa.remove_suffix(1);  // "5." as "5"
  tmp.append(mantissa);
  tmp.append(body.substr(mantissa_end));
  double v = 0;
  auto r = std::from_chars(tmp.data(), tmp.data() + tmp.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Decide overflow or underflow from the decimal magnitude: position of the first non-zero
    // mantissa digit relative to the point, plus the exponent.
    long long lead = 0;
    bool found = false;
    long long pos = static_cast<long long>(int_digits);
    for (size_t k = 0; k < mantissa_end; ++k) {
      char c = body[k];
      if (c == '.') continue;
      --pos;
      if (c != '0') {
        lead = pos;
        found = true;
        break;
      }
    }
    bool huge = found && lead + exp_value > 0;
    double mag = huge ? std::numeric_limits<double>::infinity() : 0.0;
    return neg ? -mag : mag;
  }
  if (r.ec != std::errc() || r.ptr != tmp.data() + tmp.size()) return fail(kInvalidFloat);
  return v;
}

}  // namespace kv::number_text
