// One matcher for "this failed, with this text", over both kinds of failure the code returns:
// a `kv::Result<T>` (its error chain joined with ": ", as the request layer shows it) and the
// request layer's `std::expected<json::Value, std::string>` (its text as is).
//
//   EXPECT_THAT(relocate_db(p, "/else.dbc", target), FailsWith("找不到原始关联"));
//   EXPECT_THAT(answer_request(app, "import", arg), FailsWith(HasSubstr("不支持的帧类型")));
//   ASSERT_THAT(open_project(path, std::nullopt), Succeeds());
//   EXPECT_THAT(read(c.input), c.error ? FailsWith(c.error) : Succeeds());   // a case table
//
// A mismatch names what happened instead, in the system's own text:
//   Expected: fails with "日志不存在"
//     Actual: error "无效日志"          (or: Actual: ok, when it succeeded)
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <concepts>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.h"

namespace kv::test {

// The text of a failure as the user sees it.
inline std::string failure_text(const Error& e) { return e.joined(); }
inline const std::string& failure_text(const std::string& e) { return e; }

// How an outcome reads in a test's failure message: `ok`, `ok <value>` where the value prints
// itself, or `error "<text>"`.
template <class T, class E>
void print_outcome(const std::expected<T, E>& r, std::ostream* os) {
  if (!r) {
    *os << "error \"" << failure_text(r.error()) << '"';
    return;
  }
  *os << "ok";
  if constexpr (!std::is_void_v<T>) {
    if constexpr (requires(std::ostream& o, const T& v) { o << v; }) *os << ' ' << *r;
  }
}

// One class behind FailsWith and Succeeds, so a case table can pick either per row:
//   EXPECT_THAT(read(c.input), c.error ? FailsWith(c.error) : Succeeds());
class OutcomeMatcher {
 public:
  // Holds a value.
  OutcomeMatcher() = default;
  // Fails with exactly `text`.
  explicit OutcomeMatcher(std::string text) : kind_(Kind::Text), text_(std::move(text)) {}
  // Fails with a text that `m` accepts.
  explicit OutcomeMatcher(::testing::Matcher<const std::string&> m)
      : kind_(Kind::TextMatcher), matcher_(std::move(m)) {}

  template <class T, class E>
  bool MatchAndExplain(const std::expected<T, E>& r, ::testing::MatchResultListener* listener) const {
    if (kind_ == Kind::Succeeds) return r.has_value();
    if (r) return false;
    const std::string& text = failure_text(r.error());
    if (kind_ == Kind::Text) return text == text_;
    return matcher_.MatchAndExplain(text, listener);
  }
  void DescribeTo(std::ostream* os) const {
    if (kind_ == Kind::Succeeds) {
      *os << "succeeds";
      return;
    }
    *os << "fails with ";
    describe_text(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    if (kind_ == Kind::Succeeds) {
      *os << "fails";
      return;
    }
    *os << "does not fail with ";
    describe_text(os);
  }

 private:
  enum class Kind { Succeeds, Text, TextMatcher };
  void describe_text(std::ostream* os) const {
    if (kind_ == Kind::Text) {
      *os << '"' << text_ << '"';
    } else {
      *os << "a text that ";
      matcher_.DescribeTo(os);
    }
  }

  Kind kind_ = Kind::Succeeds;
  std::string text_;
  ::testing::Matcher<const std::string&> matcher_ = ::testing::_;
};

using Outcome = ::testing::PolymorphicMatcher<OutcomeMatcher>;

// Fails with exactly this text.
inline Outcome FailsWith(std::string_view text) {
  return ::testing::MakePolymorphicMatcher(OutcomeMatcher(std::string(text)));
}
// Fails with a text that the string matcher accepts (HasSubstr, StartsWith, ...).
template <class M>
requires(!std::convertible_to<M, std::string_view>) Outcome FailsWith(M text_matcher) {
  return ::testing::MakePolymorphicMatcher(
      OutcomeMatcher(::testing::SafeMatcherCast<const std::string&>(std::move(text_matcher))));
}
// Holds a value; a failure is shown with its text.
inline Outcome Succeeds() { return ::testing::MakePolymorphicMatcher(OutcomeMatcher()); }

}  // namespace kv::test

// GoogleTest finds printers by argument-dependent lookup, so each outcome type gets one in the
// namespace of its own arguments: kv for Result<T>, kv::json for the request layer's replies.
namespace kv {
template <class T>
void PrintTo(const std::expected<T, Error>& r, std::ostream* os) {
  test::print_outcome(r, os);
}
}  // namespace kv
namespace kv::json {
template <class T>
void PrintTo(const std::expected<T, std::string>& r, std::ostream* os) {
  test::print_outcome(r, os);
}
}  // namespace kv::json
