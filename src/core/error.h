// Errors as values: a chain of user-facing messages, outermost context first. An error is either
// the user's (a text the user can act on) or our own (an internal error: a broken invariant of
// this program, which the request layer logs and marks as such).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string root) { messages_.push_back(std::move(root)); }

  // Our own fault: `what` names the broken invariant.
  static Error internal(std::string what) {
    Error e(std::move(what));
    e.internal_ = true;
    return e;
  }
  // Turns an error met where only our own fault can cause one into an internal error.
  Error& mark_internal() & {
    internal_ = true;
    return *this;
  }
  Error&& mark_internal() && { return std::move(mark_internal()); }
  bool is_internal() const { return internal_; }

  // Wraps the error in one more context message (shown before the others, joined with ": ").
  Error& context(std::string outer) & {
    messages_.insert(messages_.begin(), std::move(outer));
    return *this;
  }
  Error&& context(std::string outer) && { return std::move(context(std::move(outer))); }

  // Readers and devices put their context inside the outermost message: "<ctx> · <msg>".
  Error& prefix(std::string_view ctx) & {
    if (messages_.empty()) messages_.emplace_back();
    messages_.front().insert(0, std::string(ctx) + " · ");
    return *this;
  }
  Error&& prefix(std::string_view ctx) && { return std::move(prefix(ctx)); }

  const std::vector<std::string>& messages() const { return messages_; }
  const std::string& outermost() const { return messages_.empty() ? empty() : messages_.front(); }
  const std::string& root() const { return messages_.empty() ? empty() : messages_.back(); }

  // The text the request layer shows: every message, outermost first, joined by ": ".
  std::string joined(std::string_view sep = ": ") const {
    std::string out;
    for (size_t i = 0; i < messages_.size(); ++i) {
      if (i) out += sep;
      out += messages_[i];
    }
    return out;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  static const std::string& empty() {
    static const std::string e;
    return e;
  }
  std::vector<std::string> messages_;
  bool internal_ = false;
};

template <class T> using Result = std::expected<T, Error>;

// `return fail("...")` from any function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// What the request layer puts before an internal error, so the user knows it is not theirs.
inline constexpr std::string_view kInternalError = "内部错误";
// "内部错误: " followed by the chain.
std::string internal_text(const Error& e);
// Writes an internal error to standard error, behind the name of the place that met it.
void log_internal(std::string_view where, const Error& e);

}  // namespace kv

// Propagates the error of a Result expression; yields its value otherwise (GNU statement
// expression).
#define KV_TRY(expr)                                                        \
  __extension__({                                                           \
    auto&& kv_try_r_ = (expr);                                              \
    if (!kv_try_r_) return ::std::unexpected(std::move(kv_try_r_).error()); \
    std::move(kv_try_r_).value();                                           \
  })
// Fails with an internal error when one of our own invariants does not hold.
#define KV_INVARIANT_TEXT_(line) #line
#define KV_INVARIANT_AT_(line) KV_INVARIANT_TEXT_(line)
#define KV_INVARIANT(cond)                                                                    \
  do {                                                                                        \
    if (!(cond))                                                                              \
      return ::std::unexpected(::kv::Error::internal("invariant failed: " #cond " (" __FILE__ \
                                                     ":" KV_INVARIANT_AT_(__LINE__) ")"));    \
  } while (0)
// For Result<void> expressions.
#define KV_CHECK(expr)                                                      \
  do {                                                                      \
    auto&& kv_chk_r_ = (expr);                                              \
    if (!kv_chk_r_) return ::std::unexpected(std::move(kv_chk_r_).error()); \
  } while (0)
