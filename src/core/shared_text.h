// An immutable text shared by many records (the source of a frame, a file name): one pointer to a
// block holding a count of its holders and the text, so that a record pays 8 bytes for it, at
// alignment 1 so that it packs with a record's small fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kv {

class __attribute__((packed)) SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string text) : p_(new Block{{1}, std::move(text)}) {}
  explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}
  explicit SharedText(const char* text) : SharedText(std::string(text)) {}
  SharedText(const SharedText& o) noexcept : p_(o.p_) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  SharedText& operator=(const SharedText& o) noexcept {
    SharedText(o).swap(*this);
    return *this;
  }
  SharedText& operator=(SharedText&& o) noexcept {
    SharedText(std::move(o)).swap(*this);
    return *this;
  }
  ~SharedText() { drop(); }

  std::string_view view() const { return p_ ? std::string_view(p_->text) : std::string_view(); }
  const std::string& str() const {
    static const std::string empty;
    return p_ ? p_->text : empty;
  }
  bool shares_with(const SharedText& o) const { return p_ == o.p_; }
  void swap(SharedText& o) noexcept {
    Block* mine = p_;
    p_ = o.p_;
    o.p_ = mine;
  }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.p_ == b.p_ || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }

 private:
  struct Block {
    std::atomic<uint32_t> refs;
    const std::string text;
  };
  void drop() noexcept {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
    p_ = nullptr;
  }

  Block* p_ = nullptr;
};
static_assert(sizeof(SharedText) == 8 && alignof(SharedText) == 1);

}  // namespace kv
