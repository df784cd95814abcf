// Texts written and read in pieces: the same bytes and the same errors as the whole text.
#include "json/string_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"
#include "support/same_text.h"

namespace kv::json {
namespace {

// Gives the reference bytes: one write_string call over the uncut text, quotes and escapes
// included, which the sink fed in pieces must reproduce exactly.
std::string whole(std::string_view text) {
  std::string out;
  StringSink sink{out};
  write_string(sink, text);
  return out;
}

// Every way of cutting a text in two or three pieces, and byte by byte.
TEST(StringValueSink, AnyCutWritesTheWholeTextsBytes) {
  // Two of the texts end inside an unfinished sequence, so the sink has bytes left to settle at
  // the end. The literal after \xFF is split because a hex escape would otherwise take the
  // following b as another digit.
  const std::string_view texts[] = {
      "plain\nline\n",
      "\"\\\t\x01 中文 \xF0\x9F\x98\x80 end",
      "a\xFF"
      "b\xC3",
      "\xE4\xB8x\xED\xA0\x80\xC0\x80\xF4\x90\x80\x80\x80\xBF\xF0\x9F\x98",
      "\xC3\xA9\xFF\xC3\xA9",
  };
  for (std::string_view t : texts) {
    SCOPED_TRACE(testing::PrintToString(std::string(t)));
    // Cuts may coincide or fall on either end, so empty pieces are written too. The 11 bytes of
    // the first text give 78 pairs of a and b.
    for (size_t a = 0; a <= t.size(); ++a)
      for (size_t b = a; b <= t.size(); ++b) {
        std::string out;
        MemorySink target(out);
        StringValueSink sink(target);
        sink.write(t.substr(0, a));
        sink.write(t.substr(a, b - a));
        sink.write(t.substr(b));
        // A sequence still open after the last write, such as a final \xC3, can only be judged
        // truncated once no more bytes can come, so finish has to precede the comparison.
        ASSERT_TRUE(sink.finish());
        ASSERT_EQ(out, whole(t)) << a << " " << b;
      }
    std::string out;
    MemorySink target(out);
    StringValueSink sink(target);
    for (char c : t) sink.put(c);
    ASSERT_TRUE(sink.finish());
    EXPECT_EQ(out, whole(t));
  }
}

// Texts long enough to be escaped in several blocks, with sequences across a block's end.
TEST(StringValueSink, SequencesAcrossBlocksAreWrittenAsInTheWholeText) {
  const std::string_view tail = "\xF0\x9F\x98\x80\xE4\xB8\xAD\xC3\xFF\xE4\xB8x\n\"end";
  for (size_t shift = 0; shift < 8; ++shift) {
    // Offset 65536 falls shift bytes into the first tail: shifts 1 to 3 cut the four-byte
    // character there, and 5 and 6 cut the three-byte one.
    const std::string t = std::string((64 << 10) - shift, 'a') + std::string(tail) +
                          std::string(70 << 10, 'b') + std::string(tail);
    SCOPED_TRACE(shift);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{1000}, t.size()}) {
      std::string out;
      MemorySink target(out);
      StringValueSink sink(target);
      for (size_t at = 0; at < t.size(); at += piece)
        sink.write(std::string_view(t).substr(at, piece));
      ASSERT_TRUE(sink.finish());
      ASSERT_TRUE(kv::test::same_text(out, whole(t))) << piece;
    }
  }
}

TEST(StringValueSink, SeekFails) {
  std::string out;
  MemorySink target(out);
  StringValueSink sink(target);
  sink.seek(0);
  // The refused seek is observed through finish, which reports failure although nothing was
  // written.
  EXPECT_FALSE(sink.finish());
}

std::string pieces_outcome(std::string_view json, size_t size, size_t* count = nullptr) {
  Reader<BufferSource> r{BufferSource(json)};
  r.peek_ws();
  std::string text;
  size_t n = 0;
  // The callback can run several times for one string, so it appends. On an error the text
  // gathered so far is dropped and only the error is compared.
  auto done = r.parse_string_pieces(size, [&](std::string_view p) -> Result<void> {
    text.append(p);
    ++n;
    return {};
  });
  if (count) *count = n;
  return done ? "ok " + text : done.error().joined();
}

std::string whole_outcome(std::string_view json) {
  Reader<BufferSource> r{BufferSource(json)};
  r.peek_ws();
  std::string text;
  auto done = r.parse_string(text);
  return done ? "ok " + text : done.error().joined();
}

TEST(ReaderStringPieces, AnySizeReadsTheWholeTextOrItsError) {
  const std::string_view docs[] = {
      R"("plain text\nwith \"escapes\" \u4e2d\ud83d\ude00 and more")",
      "\"中文 \xF0\x9F\x98\x80 end\"",
      "\"bad \xC3 utf8\"",
      "\"bad \xE4\xB8\"",
      R"("bad escape \q")",
      "\"control \x01\"",
      R"("never ends)",
      R"("lone \udc00")",
  };
  for (std::string_view d : docs) {
    SCOPED_TRACE(std::string(d));
    // The last size exceeds the whole document with its quotes, so that run never needs to split
    // the text.
    for (size_t size = 1; size <= d.size() + 1; ++size)
      ASSERT_EQ(pieces_outcome(d, size), whole_outcome(d)) << size;
  }
  size_t count = 0;
  EXPECT_EQ(pieces_outcome(R"("0123456789")", 4, &count), "ok 0123456789");
  // Ten characters in pieces of at most 4 need three calls or more, which shows that the text
  // isn't handed over in one go.
  EXPECT_GT(count, 2u);
}

}  // namespace
}  // namespace kv::json
