// The reading rules, one table per kind, each row read over a value tree and over JSON text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "read_helpers.h"
#include "records/fields.h"
#include "records/frame_forms.h"

namespace kv::records {

// A record with defaults between required fields, and a float.
struct Mid {
  uint8_t a = 0;
  // Reads as nullopt both when the field is absent and when the document says null. Field `c`
  // below differs: it has a default but refuses null.
  std::optional<uint8_t> b;
  // This initializer only applies to a `Mid` built in C++. When a document leaves `c` out, the
  // reader uses the 7 given in `Fields<Mid>`, so `{"a":1,"d":"x"}` reads as c = 7, not 0.
  uint8_t c = 0;
  std::string d;
  double f = 0;
  friend bool operator==(const Mid&, const Mid&) = default;
};
// Describes `Mid` to the codec. `name` ends up in error texts after the word "struct", as in
// "expected struct Mid with 5 elements".
template <> struct Fields<Mid> {
  static constexpr std::string_view name = "Mid";
  // The order here is part of the format: it gives each field its position in the array form, the
  // order in which fields are written, and which missing required field is reported first. Moving
  // an entry changes the expected texts in the RulesRecords tables.
  static inline const auto list = std::tuple{
      required<&Mid::a>("a"), optional_default_none<&Mid::b>("b"), defaulted<&Mid::c>("c", 7),
      required<&Mid::d>("d"), defaulted<&Mid::f>("f", 0.5)};
};

// A small tagged record standing in for the real tagged steps.
struct SendCase {
  Frame frame;
};
struct DelayCase {
  uint32_t ms = 0;
};
struct LabelCase {
  std::map<int64_t, std::string> labels;
  // Listed with `defaulted` and no explicit value, so a label step without it reads as false and
  // is still written out as `"on":false`.
  bool on = false;
};
using Step = std::variant<SendCase, DelayCase, LabelCase>;
// The name carries the word "variant" because messages put "struct" in front of it, giving
// "expected struct variant Step::Delay with 1 element" for the delay case.
template <> struct Fields<SendCase> {
  static constexpr std::string_view name = "variant Step::Send";
  static inline const auto list = std::tuple{required<&SendCase::frame>("frame")};
};
template <> struct Fields<DelayCase> {
  static constexpr std::string_view name = "variant Step::Delay";
  static inline const auto list = std::tuple{required<&DelayCase::ms>("ms")};
};
template <> struct Fields<LabelCase> {
  static constexpr std::string_view name = "variant Step::Label";
  static inline const auto list =
      std::tuple{required<&LabelCase::labels>("labels"), defaulted<&LabelCase::on>("on")};
};
// Ties the `kind` text of a step to an alternative of the variant. `name` appears in "expected
// internally tagged enum Step", and the names are listed in the unknown variant message in the
// order given here.
template <> struct Cases<Step> {
  static constexpr std::string_view name = "Step";
  // Names match the variant's alternatives by position: index 1 is "delay" and `DelayCase`. A new
  // alternative needs its name at the same index, and the array size has to grow with it.
  static constexpr std::array<std::string_view, 3> names = {"send", "delay", "label"};
};

namespace {

using testing::check_rows;
using testing::Row;
using testing::via_text;
using testing::via_tree;

// A wrong kind of value is an "invalid type", a whole number outside the range an "invalid value".
// The spelling decides the kind: `1.0` and `1e3` are floating point although their values are
// whole, and `-0` becomes `-0.0`. An array or object is refused at its opening bracket, hence
// column 1. The last three rows skip the tree because `via_tree` would report a failed parse with
// its own "PARSE" prefix.
TEST(RulesIntegers, U16) {
  check_rows<uint16_t>({
      {"5", "~", "OK 5"},
      {"  7 \n", "~", "OK 7"},
      {"65535", "~", "OK 65535"},
      {"70000", "~", "ERR invalid value: integer `70000`, expected u16 at line 1 column 5"},
      {"-1", "~", "ERR invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {"1.0", "~", "ERR invalid type: floating point `1.0`, expected u16 at line 1 column 3"},
      {"1e3", "~", "ERR invalid type: floating point `1000.0`, expected u16 at line 1 column 3"},
      {"-0", "~", "ERR invalid type: floating point `-0.0`, expected u16 at line 1 column 2"},
      {"null", "~", "ERR invalid type: null, expected u16 at line 1 column 4"},
      {"true", "~", "ERR invalid type: boolean `true`, expected u16 at line 1 column 4"},
      {"\"5\"", "~", "ERR invalid type: string \"5\", expected u16 at line 1 column 3"},
      {"[]", "~", "ERR invalid type: sequence, expected u16 at line 1 column 1"},
      {"{}", "~", "ERR invalid type: map, expected u16 at line 1 column 1"},
      {"x", "", "ERR expected value at line 1 column 1"},
      {"", "", "ERR EOF while parsing a value at line 1 column 0"},
      {"5 x", "", "ERR trailing characters at line 1 column 3"},
  });
}

// Checks both edges of the ranges, and where a number stops being an integer at all.
// 9223372036854775808 is too big for i64 but fits 64 unsigned bits, so it is an integer out of
// range. 18446744073709551616 and -9223372036854775809 fit neither 64-bit type, so they arrive as
// floating point and fail as a wrong type.
TEST(RulesIntegers, EveryWidth) {
  check_rows<uint8_t>({
      {"255", "~", "OK 255"},
      {"256", "~", "ERR invalid value: integer `256`, expected u8 at line 1 column 3"},
  });
  check_rows<uint32_t>({
      {"4294967295", "~", "OK 4294967295"},
      {"4294967296", "~", "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
  });
  check_rows<uint64_t>({
      {"18446744073709551615", "~", "OK 18446744073709551615"},
      {"18446744073709551616", "~",
       "ERR invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
  });
  // `Usize` works on the same C++ type as the table above, so it has to be passed as the codec
  // explicitly. What differs in the outcome is the type name in the message.
  check_rows<uint64_t, Usize>({
      {"3", "~", "OK 3"},
      {"-1", "~", "ERR invalid value: integer `-1`, expected usize at line 1 column 2"},
  });
  check_rows<int32_t>({
      {"-2147483648", "~", "OK -2147483648"},
      {"2147483648", "~", "ERR invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"-2147483649", "~", "ERR invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
  });
  check_rows<int64_t>({
      {"-9223372036854775808", "~", "OK -9223372036854775808"},
      {"9223372036854775808", "~",
       "ERR invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"-9223372036854775809", "~",
       "ERR invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20"},
  });
}

// Integers are accepted and come back out with a `.0`, which keeps the value a float on the next
// read. The largest u64 has no exact double and rounds to 1.8446744073709552e19. `1e400` fails
// while the number itself is being parsed, so there is no tree to compare with.
TEST(RulesFloats, AnyNumberOtherKindsRefused) {
  check_rows<double>({
      {"1", "~", "OK 1.0"},
      {"-5", "~", "OK -5.0"},
      {"1500", "~", "OK 1500.0"},
      {"0.001234", "~", "OK 0.001234"},
      {"1e16", "~", "OK 1e16"},
      {"1.5e-7", "~", "OK 1.5e-7"},
      {"18446744073709551615", "~", "OK 1.8446744073709552e19"},
      {"true", "~", "ERR invalid type: boolean `true`, expected f64 at line 1 column 4"},
      {"null", "~", "ERR invalid type: null, expected f64 at line 1 column 4"},
      {"\"1\"", "~", "ERR invalid type: string \"1\", expected f64 at line 1 column 3"},
      {"1e400", "", "ERR number out of range at line 1 column 5"},
  });
}

// No conversion from 0 or from text. A misspelled literal is a syntax error at the first letter
// that differs, here the `x` in column 4.
TEST(RulesBooleans, OnlyTrueAndFalse) {
  check_rows<bool>({
      {"true", "~", "OK true"},
      {"false", "~", "OK false"},
      {"0", "~", "ERR invalid type: integer `0`, expected a boolean at line 1 column 1"},
      {"\"true\"", "~", "ERR invalid type: string \"true\", expected a boolean at line 1 column 6"},
      {"null", "~", "ERR invalid type: null, expected a boolean at line 1 column 4"},
      {"trux", "", "ERR expected ident at line 1 column 4"},
  });
}

TEST(RulesTexts, OnlyStrings) {
  check_rows<std::string>({
      {R"("a\"b")", "~", R"(OK "a\"b")"},
      {R"("\u00e9\n")", "~", "OK \"\xC3\xA9\\n\""},
      {"5", "~", "ERR invalid type: integer `5`, expected a string at line 1 column 1"},
      {"[\"a\"]", "~", "ERR invalid type: sequence, expected a string at line 1 column 1"},
  });
  check_rows<SharedText>({
      {R"("MCU · 状态上报")", "~", R"(OK "MCU · 状态上报")"},
      {"5", "~", "ERR invalid type: integer `5`, expected a string at line 1 column 1"},
  });
}

// The columns depend on how a value ends. A number is only known to be over once the next
// character is seen, so `256` in `[1,256]`, ending in column 6, is reported at 7, the bracket. At
// the end of a document there is no next character, so a bare `70000` is reported at 5. Strings
// and literals end with their own last character and are reported there.
TEST(RulesLists, ElementsInOrderFirstFailureWins) {
  check_rows<std::vector<uint8_t>>({
      {"[1,2]", "~", "OK [1,2]"},
      {"[ ]", "~", "OK []"},
      {"[1,256]", "~", "ERR invalid value: integer `256`, expected u8 at line 1 column 7"},
      {"[1.5]", "~", "ERR invalid type: floating point `1.5`, expected u8 at line 1 column 5"},
      {"\"01 02\"", "~", "ERR invalid type: string \"01 02\", expected a sequence at line 1 column 7"},
      {"[1,]", "", "ERR trailing comma at line 1 column 4"},
      {"[1 2]", "", "ERR expected `,` or `]` at line 1 column 4"},
      {"[1", "", "ERR EOF while parsing a list at line 1 column 2"},
  });
  // A `Payload` has the same JSON form as a list of bytes, with the same range check on its
  // elements.
  check_rows<Payload>({
      {"[0,255]", "~", "OK [0,255]"},
      {"[0,-1]", "~", "ERR invalid value: integer `-1`, expected u8 at line 1 column 6"},
  });
}

// The output follows the order of the `std::map`, not of the document. A repeated key is not an
// error for a map: the later value replaces the earlier one. For a record read from text it is an
// error, see RulesRecords.
TEST(RulesMaps, TextKeys) {
  using M = std::map<std::string, uint8_t>;
  check_rows<M>({
      {R"({"b":1,"a":2})", "~", R"(OK {"a":2,"b":1})"},
      {R"({"a":1,"a":2})", "~", R"(OK {"a":2})"},
      {"5", "~", "ERR invalid type: integer `5`, expected a map at line 1 column 1"},
      {"[]", "~", "ERR invalid type: sequence, expected a map at line 1 column 1"},
      {R"({"a":300})", "~", "ERR invalid value: integer `300`, expected u8 at line 1 column 9"},
      {R"({"a":1,})", "", "ERR trailing comma at line 1 column 8"},
      {R"({1:2})", "", "ERR key must be a string at line 1 column 2"},
      {R"({"a" 1})", "", "ERR expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "", "ERR expected `,` or `}` at line 1 column 8"},
  });
}

TEST(RulesMaps, NumberKeys) {
  using L = std::map<int64_t, std::string>;
  // Both sources share this message; over text the position is added to it.
  const std::string key_error = "ERR invalid value: expected key to be a number in quotes";
  // Keys are quoted numbers, sorted by value once read, so "2" is written before "10". A key that
  // does not begin as a number is refused at its first character, in column 3 for `{"x":"a"}`.
  check_rows<L>({
      {R"({"-1":"neg","3":"three"})", "~", R"(OK {"-1":"neg","3":"three"})"},
      {R"({"10":"a","2":"b"})", "~", R"(OK {"2":"b","10":"a"})"},
      {R"({"1":"a","1":"b"})", "~", R"(OK {"1":"b"})"},
      {R"({"x":"a"})", key_error, key_error + " at line 1 column 3"},
      {R"({" 1":"a"})", key_error, key_error + " at line 1 column 3"},
      // Over a tree the key is the decoded text; over text its raw bytes.
      {R"({"\u0031":"a"})", R"(OK {"1":"a"})", key_error + " at line 1 column 3"},
      // Over text the number must end at the closing quote; over a tree the whole key is one number.
      {R"({"7a":"a"})", key_error, "ERR expected `\"` at line 1 column 4"},
      {R"({"01":"a"})", key_error, "ERR invalid number at line 1 column 4"},
      {R"({"1.5":"a"})", "~", "ERR invalid type: floating point `1.5`, expected i64 at line 1 column 6"},
      {R"({"3":5})", "~", "ERR invalid type: integer `5`, expected a string at line 1 column 7"},
  });
  using C = std::map<uint16_t, std::vector<std::string>>;
  // The key's own type sets its range. The column is that of the closing quote, the character that
  // shows the number has ended: column 8 for "70000".
  check_rows<C>({
      {R"({"0":[]})", "~", R"(OK {"0":[]})"},
      {R"({"70000":[]})", "~", "ERR invalid value: integer `70000`, expected u16 at line 1 column 8"},
      {R"({"-1":[]})", "~", "ERR invalid value: integer `-1`, expected u16 at line 1 column 5"},
  });
}

TEST(RulesMaps, NumberKeysValueFormSortsAsText) {
  std::map<int64_t, std::string> m{{2, "b"}, {10, "a"}};
  // Written directly, the map keeps its numeric order, 2 before 10.
  EXPECT_EQ(to_compact(m), R"({"2":"b","10":"a"})");
  // Through a value the keys are already text, and "10" sorts before "2". The two ways of writing
  // can therefore give different bytes for equal data.
  EXPECT_EQ(json::to_compact(to_value(m)), R"({"10":"a","2":"b"})");
}

// Too few elements give the same message over both sources, placed at the closing bracket. Too
// many do not: a tree knows the array holds 4, while text reading stops after the third element
// and finds more input at the `0` in column 14.
TEST(RulesTuples, KeyTriple) {
  check_rows<std::tuple<uint16_t, uint32_t, bool>, KeyTriple>({
      {"[1,385,false]", "~", "OK [1,385,false]"},
      {"[1,385]", "~", "ERR invalid length 2, expected a tuple of size 3 at line 1 column 7"},
      {"[]", "~", "ERR invalid length 0, expected a tuple of size 3 at line 1 column 2"},
      {"[1,385,false,0]", "ERR invalid length 4, expected fewer elements in array",
       "ERR trailing characters at line 1 column 14"},
      {"[1,385,false,]", "", "ERR trailing comma at line 1 column 14"},
      {R"({"channel":1,"id":385})", "~",
       "ERR invalid type: map, expected a tuple of size 3 at line 1 column 1"},
      {"[70000,1,true]", "~", "ERR invalid value: integer `70000`, expected u16 at line 1 column 7"},
  });
}

// The length rules match those of the tuple, but the expectation reads "an array of length 2". The
// codec is named explicitly so that the pair is read as a fixed array.
TEST(RulesFixedArrays, ExactlyK) {
  check_rows<std::pair<uint32_t, uint32_t>, ArrayPair<U32>>({
      {"[5,1]", "~", "OK [5,1]"},
      {"[5]", "~", "ERR invalid length 1, expected an array of length 2 at line 1 column 3"},
      {"[1,2,3]", "ERR invalid length 3, expected fewer elements in array",
       "ERR trailing characters at line 1 column 6"},
      {"5", "~", "ERR invalid type: integer `5`, expected an array of length 2 at line 1 column 1"},
  });
  check_rows<std::array<uint8_t, 3>>({
      {"[1,2,3]", "~", "OK [1,2,3]"},
      {"[1,2]", "~", "ERR invalid length 2, expected an array of length 3 at line 1 column 5"},
  });
}

// A value is either its name or an object with that name as its one key and null as the value. The
// name is checked before the value, so `{"rx":1}` reports the unknown variant and not the integer.
// A tree can check the whole shape up front and says "a single key"; text notices at the token
// where the shape breaks, such as the comma in column 11.
TEST(RulesEnumerations, Direction) {
  const std::string unknown = "ERR unknown variant `rx`, expected one of `Rx`, `Tx`, `?`";
  check_rows<Dir>({
      {R"("Rx")", "~", R"(OK "Rx")"},
      {R"("?")", "~", R"(OK "?")"},
      {R"({"Tx": null })", "~", R"(OK "Tx")"},
      {R"("rx")", unknown, unknown + " at line 1 column 4"},
      {R"({"rx":null})", unknown, unknown + " at line 1 column 5"},
      {R"({"rx":1})", unknown, unknown + " at line 1 column 5"},
      {R"({"Rx":1})", "~", "ERR invalid type: integer `1`, expected unit at line 1 column 8"},
      {R"({"Tx":{}})", "~", "ERR invalid type: map, expected unit at line 1 column 7"},
      {"{}", "ERR invalid value: map, expected map with a single key", "ERR expected value at line 1 column 2"},
      {R"({"Rx":null,"Tx":null})", "ERR invalid value: map, expected map with a single key",
       "ERR expected value at line 1 column 11"},
      {"1", "ERR invalid type: integer `1`, expected string or map", "ERR expected value at line 1 column 1"},
      {"null", "ERR invalid type: null, expected string or map", "ERR expected value at line 1 column 1"},
      {R"({"Rx":null)", "", "ERR EOF while parsing an object at line 1 column 10"},
      {R"({5:null})", "", "ERR key must be a string at line 1 column 2"},
  });
}

// The length in an error is the index of the first required field that found no element, not the
// length of the array. For `[1]`, `a` takes the 1, `b` and `c` fall back to their defaults, and
// `d` at index 3 fails, giving "invalid length 3". Elements go strictly by position: in `[1,"x"]`
// the text is offered to `b` and refused, never passed on to `d`.
TEST(RulesRecords, ArrayFormWithDefaultsInTheMiddle) {
  check_rows<Mid>({
      {R"([1,null,2,"x"])", "~", R"(OK {"a":1,"b":null,"c":2,"d":"x","f":0.5})"},
      {R"([1,2,3,"x",1.5])", "~", R"(OK {"a":1,"b":2,"c":3,"d":"x","f":1.5})"},
      {"[1]", "~", "ERR invalid length 3, expected struct Mid with 5 elements at line 1 column 3"},
      {"[]", "~", "ERR invalid length 0, expected struct Mid with 5 elements at line 1 column 2"},
      {R"([1,2,3,"x",1.5,0])", "ERR invalid length 6, expected fewer elements in array",
       "ERR trailing characters at line 1 column 16"},
      {R"([1,2,3,"x",1.5,])", "", "ERR trailing comma at line 1 column 16"},
      {R"([1,"x"])", "~", "ERR invalid type: string \"x\", expected u8 at line 1 column 6"},
      {"\"x\"", "~", "ERR invalid type: string \"x\", expected struct Mid at line 1 column 3"},
      {"null", "~", "ERR invalid type: null, expected struct Mid at line 1 column 4"},
  });
}

// Unknown keys are skipped whatever they hold, and names are case-sensitive, so `A` does not touch
// `a`. Missing fields are checked in the order of the field list once the object has closed, which
// is why `{}` names `a` and the column is that of the closing brace. A repeated field fails over
// text, while a tree keeps the last value.
TEST(RulesRecords, ObjectForm) {
  check_rows<Mid>({
      {R"({"d":"x","a":1})", "~", R"(OK {"a":1,"b":null,"c":7,"d":"x","f":0.5})"},
      {R"({"a":1,"d":"x","b":null})", "~", R"(OK {"a":1,"b":null,"c":7,"d":"x","f":0.5})"},
      {R"({"a":1,"d":"x","zz":[[[{"q":[1,{}]}]]],"A":5})", "~",
       R"(OK {"a":1,"b":null,"c":7,"d":"x","f":0.5})"},
      {R"({"a":1})", "~", "ERR missing field `d` at line 1 column 7"},
      {R"({"d":"x"})", "~", "ERR missing field `a` at line 1 column 9"},
      {"{}", "~", "ERR missing field `a` at line 1 column 2"},
      // A defaulted field does not take null.
      {R"({"a":1,"d":"x","c":null})", "~", "ERR invalid type: null, expected u8 at line 1 column 23"},
      {R"({"a":1,"d":"x","f":null})", "~", "ERR invalid type: null, expected f64 at line 1 column 23"},
      // Over a tree the key sorting first reports; over text the first in the document.
      {R"({"d":5,"a":1.5})", "ERR invalid type: floating point `1.5`, expected u8",
       "ERR invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"a":1,"a":2,"d":"x"})", R"(OK {"a":2,"b":null,"c":7,"d":"x","f":0.5})",
       "ERR duplicate field `a` at line 1 column 11"},
      {R"({"a":1,"d":"x" , })", "", "ERR trailing comma at line 1 column 18"},
  });
}

TEST(RulesRecords, FloatsWritten) {
  Mid m{1, std::nullopt, 2, "x", 1500};
  EXPECT_EQ(to_compact(m), R"({"a":1,"b":null,"c":2,"d":"x","f":1500.0})");
  // JSON has no way to write NaN or an infinity, so both become null, directly and through a
  // value.
  m.f = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(to_compact(m), R"({"a":1,"b":null,"c":2,"d":"x","f":null})");
  EXPECT_EQ(json::to_compact(to_value(m)), R"({"a":1,"b":null,"c":2,"d":"x","f":null})");
  m.f = -std::numeric_limits<double>::infinity();
  // Such a record does not survive a round trip: `f` has a default, but null is not accepted for
  // it. Column 38 is the last letter of the null.
  auto back = read_document<Mid>(to_compact(m));
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().joined(), "invalid type: null, expected f64 at line 1 column 38");
}

// ---- tagged records ----

std::string at_end(std::string_view doc, std::string_view msg) {
  // The document's size serves as the column, which requires a one-line ASCII document that ends
  // with the step itself. `{"kind":"delay"}` has 16 bytes, so its missing `ms` is reported at
  // column 16.
  return "ERR " + std::string(msg) + " at line 1 column " + std::to_string(doc.size());
}

// The kind may stand anywhere in an object but must come first in an array, with the fields after
// it. Faults in the kind itself keep their exact place: `Delay` is refused at its closing quote in
// column 15, not at the end of the document.
TEST(RulesTagged, KindAnywhereRestBuffered) {
  check_rows<Step>({
      {R"({"kind":"delay","ms":5})", "~", R"(OK {"kind":"delay","ms":5})"},
      {R"({"ms":5,"kind":"delay","x":[1]})", "~", R"(OK {"kind":"delay","ms":5})"},
      {R"(["delay",5])", "~", R"(OK {"kind":"delay","ms":5})"},
      {R"({"kind":"Delay"})", "~",
       "ERR unknown variant `Delay`, expected one of `send`, `delay`, `label` at line 1 column 15"},
      {R"({"kind":0})", "~", "ERR invalid type: integer `0`, expected variant identifier at line 1 column 10"},
      {"{}", "~", "ERR missing field `kind` at line 1 column 2"},
      {"[]", "~", "ERR missing field `kind` at line 1 column 2"},
      {R"("delay")", "~",
       "ERR invalid type: string \"delay\", expected internally tagged enum Step at line 1 column 7"},
      {"null", "~", "ERR invalid type: null, expected internally tagged enum Step at line 1 column 4"},
      {"x", "", "ERR expected value at line 1 column 1"},
      {R"({"kind":"delay","kind":"delay"})", "", "ERR duplicate field `kind` at line 1 column 23"},
  });
}

// The fields are read from contents set aside earlier, without positions of their own, so their
// faults are placed where the step ends. Lengths leave the kind out: `["delay",5,6]` counts as 2.
// The key "7a" gets the tree's message here, not the missing quote that direct text reading
// reports. The repeated `ms` still fails over text, so the set-aside contents keep both entries.
TEST(RulesTagged, FieldsReadFromTheBufferedContents) {
  const char* surplus = R"(["delay",5,6])";
  const char* short_ = R"(["delay"])";
  const char* missing = R"({"kind":"delay"})";
  const char* dup = R"({"kind":"delay","ms":1,"ms":2})";
  const char* big = R"({"kind":"delay","ms":70000000000})";
  const char* numkey = R"({"kind":"label","labels":{"7a":"x"}})";
  const char* labels = R"({"labels":{"3":"x","-1":"y"},"kind":"label"})";
  check_rows<Step>({
      {surplus, "~", at_end(surplus, "invalid length 2, expected 1 element in sequence")},
      {short_, "~", at_end(short_, "invalid length 0, expected struct variant Step::Delay with 1 element")},
      {missing, "~", at_end(missing, "missing field `ms`")},
      {dup, R"(OK {"kind":"delay","ms":2})", at_end(dup, "duplicate field `ms`")},
      {big, "~", at_end(big, "invalid value: integer `70000000000`, expected u32")},
      {numkey, "~", at_end(numkey, "invalid value: expected key to be a number in quotes")},
      {labels, "~", R"(OK {"kind":"label","labels":{"-1":"y","3":"x"},"on":false})"},
  });
  // Inside a list the fault is placed after the list has looked past the step.
  std::string list = R"([{"kind":"delay"},{"kind":"delay","ms":1}])";
  // The first step fills columns 2 to 17, the comma is 18, and the fault lands on the next opening
  // brace at 19.
  EXPECT_EQ(via_text<std::vector<Step>>(list), "ERR missing field `ms` at line 1 column 19");
  EXPECT_EQ(via_tree<std::vector<Step>>(list), "ERR missing field `ms`");
}

TEST(RulesTagged, UnitInsideContentsMayBeAnEmptyObject) {
  // Builds a frame around the given `dir` text. The key has only two elements, and the expected
  // output below shows `extended` filled in as false.
  auto frame = [](std::string_view dir) {
    return R"({"key":[1,5],"us":1,"original":null,"dir":)" + std::string(dir) +
           R"(,"fd":false,"brs":false,"error":false,"data":[],"source":"s"})";
  };
  std::string ok = R"({"kind":"send","frame":)" + frame(R"({"Tx":{}})") + "}";
  std::string want = R"(OK {"kind":"send","frame":{"key":{"channel":1,"id":5,"extended":false},"us":1,)"
                     R"("original":null,"dir":"Tx","fd":false,"brs":false,"error":false,"data":[],"source":"s"}})";
  EXPECT_EQ(via_text<Step>(ok), want);
  EXPECT_EQ(via_tree<Step>(ok), want);
  // The allowance covers the empty object only; an empty array is still no unit.
  std::string seq = R"({"kind":"send","frame":)" + frame(R"({"Tx":[]})") + "}";
  EXPECT_EQ(via_text<Step>(seq), at_end(seq, "invalid type: sequence, expected unit"));
  EXPECT_EQ(via_tree<Step>(seq), "ERR invalid type: sequence, expected unit");
  std::string lower = R"({"kind":"send","frame":)" + frame(R"({"tx":{}})") + "}";
  EXPECT_EQ(via_tree<Step>(lower), "ERR unknown variant `tx`, expected one of `Rx`, `Tx`, `?`");
  // The same frame read by itself: the unit must be null.
  EXPECT_EQ(via_tree<Frame>(frame(R"({"Tx":{}})")), "ERR invalid type: map, expected unit");
  // Read directly, the frame reports the exact place, the inner opening brace at column 49. Inside
  // a step the same kind of fault moves to the end of the document.
  EXPECT_EQ(via_text<Frame>(frame(R"({"Tx":{}})")),
            "ERR invalid type: map, expected unit at line 1 column 49");
}

TEST(RulesTagged, Written) {
  Step s = DelayCase{7};
  EXPECT_EQ(to_compact(s), R"({"kind":"delay","ms":7})");
  Step l = LabelCase{{{2, "b"}}, true};
  // The kind is written first, followed by the fields in list order.
  EXPECT_EQ(to_compact(l), R"({"kind":"label","labels":{"2":"b"},"on":true})");
  // This matches the direct form only because "kind", "labels" and "on" are already in text order,
  // the order a value writes its keys in.
  EXPECT_EQ(json::to_compact(to_value(l)), R"({"kind":"label","labels":{"2":"b"},"on":true})");
  Step z = DelayCase{1};
  EXPECT_EQ(json::to_compact(to_value(z)), R"({"kind":"delay","ms":1})");
}

TEST(RulesNesting, BudgetAppliesToReadValuesNotSkipped) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // A list of lists of ... of bytes: 127 open arrays read, the 128th refused.
  using L2 = std::vector<std::vector<uint8_t>>;
  EXPECT_EQ(via_text<L2>("[[1]]"), "OK [[1]]");
  std::string deep = R"({"a":1,"d":"x","zz":)" + nested(200) + "}";
  // `zz` is no field of `Mid`, so its 200 nested arrays are skipped without counting against the
  // depth limit.
  EXPECT_EQ(via_text<Mid>(deep), R"(OK {"a":1,"b":null,"c":7,"d":"x","f":0.5})");
  // The same unknown key fails in a tagged record, because the contents are buffered before the
  // fields are picked out. This happens even though `kind` comes first.
  std::string tagged_deep = R"({"kind":"delay","ms":1,"zz":)" + nested(200) + "}";
  auto r = via_text<Step>(tagged_deep);
  // Looks for the message alone, so the test does not depend on the column where the limit is hit.
  EXPECT_NE(r.find("recursion limit exceeded"), std::string::npos) << r;
}

}  // namespace
}  // namespace kv::records
