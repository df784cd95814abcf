#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

TEST(TrimWhiteSpace, UnicodeAtBothEnds) {
  EXPECT_EQ(trim_white_space("\u3000 a b\u2028\t"), "a b");
  EXPECT_EQ(trim_white_space("\u00A0"), "");
  EXPECT_EQ(trim_white_space("x\u00E9"), "x\u00E9");  // a letter that ends in a continuation byte
}

TEST(TrimWhiteSpace, LeadingOnly) {
  EXPECT_EQ(trim_leading_white_space("\u3000\t a b\u2028 "), "a b\u2028 ");
  EXPECT_EQ(trim_leading_white_space("\u00A0\u205F"), "");
  EXPECT_EQ(trim_leading_white_space("\u00E9 "), "\u00E9 ");
}

// Fields split on Unicode White_Space (an ideographic space included), none left at the end.
TEST(WhiteSpaceFields, SplitsOnUnicodeWhiteSpace) {
  std::string_view rest = "  a\u3000bc\t d  ";
  EXPECT_EQ(next_white_space_field(rest), "a");
  EXPECT_EQ(next_white_space_field(rest), "bc");
  EXPECT_EQ(next_white_space_field(rest), "d");
  EXPECT_EQ(next_white_space_field(rest), "");
  EXPECT_TRUE(rest.empty());
}

// The byte test and the code point test are two forms of one set: every character agrees.
TEST(WhiteSpace, ByteFormAgreesWithTheCodePointSet) {
  for (char32_t c = 0; c < 0x3100; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    append_utf8(text, c);
    EXPECT_EQ(white_space_at(text, 0) == text.size(), is_white_space(c))
        << std::hex << static_cast<uint32_t>(c);
    EXPECT_EQ(has_white_space(text), is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
  EXPECT_EQ(trim_trailing_white_space("\u3000a b\u00A0\u2028\t"), "\u3000a b");
}

TEST(WhiteSpaceFields, SplitAgreesAtEveryPlaceOfTheBlocks) {
  // ASCII texts are split from masks of 16 and 64 bytes: fields and separators of each kind
  // placed across those boundaries must split as a reading character by character splits them.
  auto one_by_one = [](std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
      if (size_t w = white_space_at(s, i)) {
        i += w;
        continue;
      }
      size_t j = i + 1;
      while (j < s.size() && !white_space_at(s, j)) ++j;
      out.push_back(s.substr(i, j - i));
      i = j;
    }
    return out;
  };
  const std::string separators[] = {" ", "\t", "\n", "\v", "\f", "\r", "  \t", "\u3000"};
  const std::string contents[] = {"a", "\x01", "\x08", "\x0E", "\x1F", "\x7F", "\xC3\xA9"};
  for (size_t k = 0; k < 140; ++k)
    for (const std::string& sep : separators)
      for (const std::string& in : contents) {
        const std::string text =
            std::string(k, 'x') + sep + in + "y" + sep + std::string(k % 7, 'z');
        EXPECT_EQ(split_white_space(text), one_by_one(text)) << k << " " << text;
        const std::string led = sep + std::string(k, 'x');
        EXPECT_EQ(split_white_space(led), one_by_one(led)) << k;
      }
  EXPECT_TRUE(split_white_space(std::string(64, ' ')).empty());
  EXPECT_EQ(split_white_space(std::string(64, 'x')).size(), 1u);
}

TEST(Split, WhiteSpacePiecesAndSeparatorPieces) {
  EXPECT_EQ(split_white_space("\u3000 a\tbc\u00A0d "),
            (std::vector<std::string_view>{"a", "bc", "d"}));
  EXPECT_TRUE(split_white_space(" \u2028 ").empty());
  EXPECT_EQ(split_at("a,,b,", ','), (std::vector<std::string_view>{"a", "", "b", ""}));
  EXPECT_EQ(split_at("", ','), (std::vector<std::string_view>{""}));
}

TEST(Utf8, DecodeGivesReplacementForEachInvalidPart) {
  std::string_view s = "a\u00E9\u4E2D\U0001F600\xFF\xE2\x82z";
  std::vector<char32_t> got;
  for (size_t i = 0; i < s.size();) got.push_back(decode_utf8(s, i));
  EXPECT_EQ(got, (std::vector<char32_t>{'a', 0xE9, 0x4E2D, 0x1F600, 0xFFFD, 0xFFFD, 'z'}));
  EXPECT_EQ(utf8_lossy(s), "a\u00E9\u4E2D\U0001F600\uFFFD\uFFFDz");
  EXPECT_FALSE(utf8_valid(s));
  EXPECT_TRUE(utf8_valid(utf8_lossy(s)));
  EXPECT_EQ(first_chars("\u4E2D\u6587ab", 3), "\u4E2D\u6587a");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

TEST(Ascii, CaseAndLoweredComparisons) {
  EXPECT_EQ(lower_ascii("AbC\u00C9"), "abc\u00C9");
  EXPECT_EQ(upper_ascii("xr1"), "XR1");
  EXPECT_TRUE(ends_with_lowered("LOG.BLF", ".blf"));
  EXPECT_TRUE(ends_with_lowered("a.Trc", ".trc"));
  EXPECT_FALSE(ends_with_lowered("a.trc.asc", ".trc"));
  EXPECT_FALSE(ends_with_lowered("blf", ".blf"));
  EXPECT_TRUE(equals_lowered("INF", "inf"));
  EXPECT_FALSE(equals_lowered("infinity", "inf"));
}

TEST(HexDigit, BothCasesAndNothingElse) {
  std::string digits;
  for (int c = 0; c < 256; ++c)
    if (hex_digit(c) >= 0) digits.push_back(static_cast<char>(c));
  EXPECT_EQ(digits, "0123456789ABCDEFabcdef");
  EXPECT_EQ(hex_digit('b'), 11);
  EXPECT_EQ(hex_digit('F'), 15);
  EXPECT_EQ(hex_digit(-1), -1);  // a reader's end of input
  EXPECT_EQ(hex_digit('\xB0'), -1);
  for (int v = 0; v < 16; ++v) EXPECT_EQ(hex_digit(kUpperHexDigits[v]), v);
}

}  // namespace
}  // namespace kv
