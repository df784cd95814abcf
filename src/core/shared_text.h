// An immutable text shared by many records (the source of a frame, a file name): a pointer to a
// block holding a count of its holders and the text. User-space addresses on the 64-bit targets
// we build for take at most 48 bits, so the pointer is kept in 6 bytes at alignment 1: a record
// pays 6 bytes for it and packs it with its small fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace kv {

class SharedText {
 public:
  SharedText() { put(nullptr); }
  explicit SharedText(std::string text) { put(hold(new Block{{1}, std::move(text)})); }
  explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}
  explicit SharedText(const char* text) : SharedText(std::string(text)) {}
  SharedText(const SharedText& o) noexcept {
    std::memcpy(p_, o.p_, sizeof p_);
    if (Block* b = get()) b->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& o) noexcept {
    std::memcpy(p_, o.p_, sizeof p_);
    o.put(nullptr);
  }
  SharedText& operator=(const SharedText& o) noexcept {
    SharedText(o).swap(*this);
    return *this;
  }
  SharedText& operator=(SharedText&& o) noexcept {
    SharedText(std::move(o)).swap(*this);
    return *this;
  }
  ~SharedText() { drop(); }

  std::string_view view() const {
    const Block* b = get();
    return b ? std::string_view(b->text) : std::string_view();
  }
  const std::string& str() const {
    static const std::string empty;
    const Block* b = get();
    return b ? b->text : empty;
  }
  bool shares_with(const SharedText& o) const { return get() == o.get(); }
  void swap(SharedText& o) noexcept {
    unsigned char mine[sizeof p_];
    std::memcpy(mine, p_, sizeof p_);
    std::memcpy(p_, o.p_, sizeof p_);
    std::memcpy(o.p_, mine, sizeof p_);
  }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.shares_with(b) || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }

 private:
  struct Block {
    std::atomic<uint32_t> refs;
    const std::string text;
  };
  void drop() noexcept {
    Block* b = get();
    if (b && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
    put(nullptr);
  }
  // A block the 6 bytes cannot name (never seen from the system's allocator) counts as memory
  // the text cannot have.
  static Block* hold(Block* b) {
    if (reinterpret_cast<uintptr_t>(b) >> (8 * sizeof p_)) {
      delete b;
      throw std::bad_alloc();
    }
    return b;
  }
  // The address in two loads and two stores of its own widths: one wide load over two narrow
  // stores would wait for them to retire on every frame copied or dropped.
  Block* get() const {
    uint32_t low = 0;
    uint16_t high = 0;
    std::memcpy(&low, p_, sizeof low);
    std::memcpy(&high, p_ + sizeof low, sizeof high);
    return reinterpret_cast<Block*>(uintptr_t{low} | uintptr_t{high} << 32);
  }
  void put(Block* b) {
    const auto v = reinterpret_cast<uintptr_t>(b);
    const auto low = static_cast<uint32_t>(v);
    const auto high = static_cast<uint16_t>(v >> 32);
    std::memcpy(p_, &low, sizeof low);
    std::memcpy(p_ + sizeof low, &high, sizeof high);
  }

  unsigned char p_[6];  // set by every constructor, so that a copy or move writes it once
};
static_assert(sizeof(SharedText) == 6 && alignof(SharedText) == 1);

}  // namespace kv
