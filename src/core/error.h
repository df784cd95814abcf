// Errors as values: a chain of user-facing messages, outermost context first.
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
};

template <class T>
using Result = std::expected<T, Error>;

// `return fail("...")` from any function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace kv

// Propagates the error of a Result expression; yields its value otherwise (GNU statement expression).
#define KV_TRY(expr)                                               \
  __extension__({                                                             \
    auto&& kv_try_r_ = (expr);                                     \
    if (!kv_try_r_) return ::std::unexpected(std::move(kv_try_r_).error()); \
    std::move(kv_try_r_).value();                                  \
  })
// For Result<void> expressions.
#define KV_CHECK(expr)                                             \
  do {                                                             \
    auto&& kv_chk_r_ = (expr);                                     \
    if (!kv_chk_r_) return ::std::unexpected(std::move(kv_chk_r_).error()); \
  } while (0)
