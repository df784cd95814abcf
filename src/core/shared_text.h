// An immutable text shared by many records (the source of a frame, a file name).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kv {

class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string text)
      : p_(std::make_shared<const std::string>(std::move(text))) {}
  explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}
  explicit SharedText(const char* text) : SharedText(std::string(text)) {}

  std::string_view view() const { return p_ ? std::string_view(*p_) : std::string_view(); }
  const std::string& str() const {
    static const std::string empty;
    return p_ ? *p_ : empty;
  }
  bool shares_with(const SharedText& o) const { return p_ == o.p_; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }

 private:
  std::shared_ptr<const std::string> p_;
};

}  // namespace kv
