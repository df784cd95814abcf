// Comparing large texts and sequences whole without printing them whole. On two long multi-line
// texts GoogleTest's EXPECT_EQ prints both and builds an edit table of one cell per pair of their
// lines: tens of thousands of lines take gigabytes, and a failing test takes the machine instead
// of failing. These report the sizes and the first difference only.
//
//   EXPECT_TRUE(same_text(asc(log), kHead + frames_text));
//     -> texts differ at line 58671 (byte 1602934): "4.000000 1 102 Tx d 2 40 9C" against
//        "4.000000 1 102 Tx d 2 40 9Z"; 2808875 bytes against 2808875
//   EXPECT_TRUE(same_elements(frame_lines(opened->log), frame_lines(p.log)));
//     -> sequences differ at element 4096 of 150000 and 150000: "..." against "..."
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace kv::test {

namespace same_detail {

// The line of `text` around byte `at` (without its line break), quoted; of a long line the 200
// bytes from a little before `at`.
inline std::string excerpt(std::string_view text, size_t at) {
  constexpr size_t kShown = 200, kBefore = 80;
  const size_t begin = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;  // npos + 1 is 0
  size_t end = text.find('\n', at);
  if (end == text.npos) end = text.size();
  const size_t from = std::max(begin, at > kBefore ? at - kBefore : 0);
  const size_t to = std::min(end, from + kShown);
  return (from > begin ? "..." : "") +
         ::testing::PrintToString(std::string(text.substr(from, to - from))) +
         (to < end ? "..." : "");
}

// An element for a failure message: printed by GoogleTest, cut to 200 characters.
template <class T> std::string shown_element(const T& value) {
  std::string out = ::testing::PrintToString(value);
  if (out.size() > 200) out = out.substr(0, 200) + "...";
  return out;
}

}  // namespace same_detail

// Success when the two texts are equal; else their sizes and their first differing line.
inline ::testing::AssertionResult same_text(std::string_view actual, std::string_view expected) {
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (a == actual.end() && e == expected.end()) return ::testing::AssertionSuccess();
  const size_t at = static_cast<size_t>(a - actual.begin());
  const size_t line = 1 + static_cast<size_t>(std::count(actual.begin(), a, '\n'));
  return ::testing::AssertionFailure() << "texts differ at line " << line << " (byte " << at
                                       << "): " << same_detail::excerpt(actual, at) << " against "
                                       << same_detail::excerpt(expected, at) << "; "
                                       << actual.size() << " bytes against " << expected.size();
}

// Success when the two sequences hold equal elements in the same order; else their lengths and
// their first differing element.
template <class A, class E>
::testing::AssertionResult same_elements(const A& actual, const E& expected) {
  const size_t na = static_cast<size_t>(std::distance(std::begin(actual), std::end(actual)));
  const size_t ne = static_cast<size_t>(std::distance(std::begin(expected), std::end(expected)));
  auto a = std::begin(actual);
  auto e = std::begin(expected);
  for (size_t i = 0; i < std::min(na, ne); ++i, ++a, ++e) {
    if (*a == *e) continue;
    return ::testing::AssertionFailure()
           << "sequences differ at element " << i << " of " << na << " and " << ne << ": "
           << same_detail::shown_element(*a) << " against " << same_detail::shown_element(*e);
  }
  if (na == ne) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << "sequences of " << na << " and " << ne << " elements, equal up to element "
          << std::min(na, ne) << ", which only the ";
  if (na > ne) failure << "first holds: " << same_detail::shown_element(*a);
  else failure << "second holds: " << same_detail::shown_element(*e);
  return failure;
}

}  // namespace kv::test
