// Seeded random documents of frames and marks: on documents without repeated keys or surplus
// elements the value-tree path and the text path accept the same inputs, give equal records, and
// (when object keys stand in ascending order, so both meet faults in one order) fail with the
// same text apart from the position suffix. Accepted records survive both written forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "read_helpers.h"
#include "records/frame_forms.h"

namespace kv::records {

// A record made for this test, so that one document covers both frames and marks. It stands
// outside the unnamed namespace with its field list, because a specialization must be declared in
// a namespace enclosing the template.
struct Doc {
  std::vector<Frame> frames;
  std::vector<Mark> marks;
  friend bool operator==(const Doc&, const Doc&) = default;
};
template <> struct Fields<Doc> {
  static constexpr std::string_view name = "Doc";
  // A document may leave out "marks" but not "frames", which matches doc() below: it always writes
  // frames and leaves marks out about 30 times in 100.
  static inline const auto list =
      std::tuple{required<&Doc::frames>("frames"), defaulted<&Doc::marks>("marks")};
};

namespace {

// Builds JSON text piece by piece, with faults mixed in. All choices draw from one engine, so a
// seed repeats its documents, and one added draw changes everything after it. The standard does
// not fix the algorithms of the distributions or of shuffle, so another standard library may
// produce other documents from the same seed.
class Gen {
 public:
  explicit Gen(uint64_t seed, bool sorted) : rng_(seed), sorted_(sorted) {}

  std::string doc() {
    std::vector<std::pair<std::string, std::string>> e;
    e.emplace_back("frames", list([&] { return frame(); }));
    if (chance(70)) e.emplace_back("marks", list([&] { return mark(); }));
    if (chance(20)) e.emplace_back("note", any(3));
    return object(std::move(e));
  }

 private:
  bool chance(int pct) { return std::uniform_int_distribution<int>(0, 99)(rng_) < pct; }
  // Gives 0 to n - 1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  template <class F>
  std::string list(F&& item) {
    int n = pick(4);
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + item();
    return s + "]";
  }
  // Each pair is a plain key and a value that is already JSON text; only the key is quoted here.
  std::string object(std::vector<std::pair<std::string, std::string>> e) {
    if (sorted_) std::sort(e.begin(), e.end());
    else std::shuffle(e.begin(), e.end(), rng_);
    std::string s = "{";
    for (size_t i = 0; i < e.size(); ++i) {
      if (i) s += chance(50) ? "," : " ,\n ";
      s += json::to_compact(json::Value(e[i].first)) + ":" + e[i].second;
    }
    return s + "}";
  }
  // A record in the object form (some fields left out, an unknown key now and then) or the array
  // form (cut short now and then, never longer than the record).
  std::string record(std::vector<std::pair<std::string, std::string>> fields) {
    // Each field is kept with a chance of 93 in 100, so a ten-field frame in this form is complete
    // about 48 times in 100 (0.93^10).
    if (chance(70)) {
      std::vector<std::pair<std::string, std::string>> e;
      for (auto& f : fields)
        if (chance(93)) e.push_back(f);
      // "Us" differs from a real key only in case and must be treated as unknown.
      if (chance(15)) e.emplace_back(chance(50) ? "Us" : "zz", any(4));
      return object(std::move(e));
    }
    // The cut can fall anywhere from 0 to the full size, which also keeps fields[i] in range.
    size_t n = chance(85) ? fields.size() : static_cast<size_t>(pick(static_cast<int>(fields.size()) + 1));
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + fields[i].second;
    return s + "]";
  }

  // Five draws in twelve give a plain number. The others try the edges: negative, ten times the
  // typical maximum (300 becomes 3000), a fraction, 2^64, a wrong type, minus zero and an
  // exponent. Some of these may fit their field; the tests ask only that both paths agree.
  std::string uint(uint64_t typical_max) {
    switch (pick(12)) {
      case 0: return "-" + std::to_string(1 + pick(3));
      case 1: return std::to_string(typical_max) + "0";
      case 2: return "1.5";
      case 3: return "18446744073709551616";
      case 4: return wrong();
      case 5: return "-0";
      case 6: return "2e2";
      default: return std::to_string(std::uniform_int_distribution<uint64_t>(0, typical_max)(rng_));
    }
  }
  // The first two cases lie one step beyond each end of the int64 range.
  std::string sint() {
    switch (pick(8)) {
      case 0: return "-9223372036854775809";
      case 1: return "9223372036854775808";
      case 2: return wrong();
      case 3: return "-1";
      default: return std::to_string(std::uniform_int_distribution<int64_t>(-100000, 100000)(rng_));
    }
  }
  std::string boolean() {
    switch (pick(10)) {
      case 0: return "1";
      case 1: return "\"true\"";
      case 2: return "null";
      default: return chance(50) ? "true" : "false";
    }
  }
  std::string text() {
    // Raw strings keep the JSON escapes undecoded, so the readers must decode them, surrogate pair
    // included. The argument of pick below must equal the number of entries.
    static const char* texts[] = {R"("台架手动发送")", R"("plan-tx")", R"("")", R"("a\"b\\c\n")",
                                  R"("\u00e9\ud83d\ude00")", R"("MCU · 状态上报")"};
    if (chance(8)) return wrong();
    return texts[pick(6)];
  }
  // The value may fit by chance, such as 7 for a number or "x" for a text, so it does not
  // guarantee a rejection.
  std::string wrong() {
    static const char* w[] = {"null", "true", "\"x\"", "[]", "{}", "[1]", "{\"a\":1}", "1.0", "7"};
    return w[pick(9)];
  }
  std::string opt(std::string v) { return chance(30) ? "null" : v; }
  // Directions only in the forms both sources read alike (texts and one-key objects).
  std::string dir() {
    static const char* names[] = {"Rx", "Tx", "?", "rx", "RX", ""};
    std::string n = json::to_compact(json::Value(names[pick(6)]));
    switch (pick(6)) {
      case 0: return "{" + n + ":null}";
      case 1: return "{" + n + ":" + (chance(50) ? "1" : "[]") + "}";
      default: return n;
    }
  }
  std::string bytes() {
    if (chance(5)) return chance(50) ? "\"01 02\"" : "5";
    // Mostly 0 to 8 bytes, otherwise 0 to 64.
    int n = pick(chance(80) ? 9 : 65);
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + (chance(2) ? uint(300) : std::to_string(pick(256)));
    return s + "]";
  }
  std::string key() {
    return record({{"channel", uint(300)}, {"id", uint(0x1FFFFFFF)}, {"extended", boolean()}});
  }
  std::string frame() {
    // The array form has no names, so the order here must be the record's own field order.
    return record({{"key", key()},
                   {"us", uint(1u << 30)},
                   {"original", opt(uint(1u << 30))},
                   {"dir", dir()},
                   {"fd", boolean()},
                   {"brs", boolean()},
                   {"error", boolean()},
                   {"remote", opt(uint(8))},
                   {"data", bytes()},
                   {"source", text()}});
  }
  std::string mark() {
    return record({{"us", uint(1u << 30)},
                   {"end", sint()},
                   {"cursor_b", opt(uint(1000))},
                   {"anchor", opt(uint(1000))},
                   {"name", text()}});
  }
  // Any well-formed value, for keys no record defines.
  std::string any(int depth) {
    // Depth falls by one per level and wrong() ends the recursion at 0.
    if (depth == 0 || chance(40)) return wrong();
    if (chance(50)) return "[" + any(depth - 1) + "," + any(depth - 1) + "]";
    return "{\"k\":" + any(depth - 1) + ",\"kk\":" + any(depth - 1) + "}";
  }

  std::mt19937_64 rng_;
  bool sorted_;
};

struct Outcome {
  bool ok = false;
  Doc doc;
  std::string error;
};

// Malformed JSON is a fault of the generator, so it fails the test here. EXPECT is used because
// ASSERT cannot return from a function with a result.
Outcome over_tree(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  if (!v) return {};
  auto r = read_json<Doc>(*v);
  if (!r) return {false, {}, r.error().joined()};
  return {true, std::move(*r), {}};
}
Outcome over_text(const std::string& text) {
  auto r = read_document<Doc>(text);
  if (!r) return {false, {}, r.error().joined()};
  return {true, std::move(*r), {}};
}

TEST(FrameFormsProperty, TreeAndTextAgreeOnSortedDocuments) {
  Gen g(20240611, true);
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string d = g.doc();
    SCOPED_TRACE(d);
    Outcome t = over_tree(d), x = over_text(d);
    ASSERT_EQ(t.ok, x.ok) << t.error << " | " << x.error;
    if (t.ok) {
      ++accepted;
      EXPECT_EQ(t.doc, x.doc);
    } else {
      // Only the text path knows positions, so its suffix is removed before the comparison and its
      // presence is checked separately.
      EXPECT_EQ(t.error, testing::strip_position(x.error));
      EXPECT_NE(x.error.find(" at line "), std::string::npos);
    }
  }
  // The generator must exercise both outcomes.
  EXPECT_GT(accepted, 150);
  // Together the bounds demand that more than 5 and fewer than 95 percent of the 3000 documents
  // are accepted.
  EXPECT_LT(accepted, 2850);
}

TEST(FrameFormsProperty, TreeAndTextAcceptTheSameInAnyKeyOrder) {
  Gen g(77, false);
  for (int i = 0; i < 3000; ++i) {
    std::string d = g.doc();
    SCOPED_TRACE(d);
    Outcome t = over_tree(d), x = over_text(d);
    // With shuffled keys the two paths may meet different faults first, so the messages are
    // printed but not compared.
    ASSERT_EQ(t.ok, x.ok) << t.error << " | " << x.error;
    if (t.ok) {
      EXPECT_EQ(t.doc, x.doc);
    }
  }
}

TEST(FrameFormsProperty, AcceptedRecordsSurviveBothWrittenForms) {
  Gen g(5, true);
  int checked = 0;
  for (int i = 0; i < 3000; ++i) {
    Outcome x = over_text(g.doc());
    if (!x.ok) continue;
    ++checked;
    // Two writers are checked: this one gives text directly, the one below builds a value tree.
    std::string compact = to_compact(x.doc);
    auto back = read_document<Doc>(compact);
    ASSERT_TRUE(back) << compact << ": " << back.error().joined();
    EXPECT_EQ(*back, x.doc);
    json::Value tree = to_value(x.doc);
    auto again = read_json<Doc>(tree);
    ASSERT_TRUE(again) << again.error().joined();
    EXPECT_EQ(*again, x.doc);
    // The value form printed and read back as text is the same record as well.
    auto printed = read_document<Doc>(json::to_compact(tree));
    ASSERT_TRUE(printed);
    EXPECT_EQ(*printed, x.doc);
  }
  // Rejected documents are skipped, so without this count the test could pass having checked
  // nothing.
  EXPECT_GT(checked, 150);
}

}  // namespace
}  // namespace kv::records
