// Frame payload bytes: any length, stored inline up to 8 bytes so that a classic CAN frame never
// allocates; longer payloads (CAN FD, or oversized input kept for the frame check to refuse) go to
// the heap. Nothing is ever truncated.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>

namespace kv {

class Payload {
 public:
  static constexpr size_t kInline = 8;

  Payload() = default;
  Payload(std::span<const uint8_t> bytes) { assign(bytes); }
  Payload(std::initializer_list<uint8_t> bytes) { assign({bytes.begin(), bytes.size()}); }
  Payload(const Payload& o) { assign(o.span()); }
  Payload(Payload&& o) noexcept { take(std::move(o)); }
  Payload& operator=(const Payload& o) {
    if (this != &o) assign(o.span());
    return *this;
  }
  Payload& operator=(Payload&& o) noexcept {
    if (this != &o) take(std::move(o));
    return *this;
  }

  void assign(std::span<const uint8_t> bytes) {
    size_ = 0;
    reserve(bytes.size());
    if (!bytes.empty()) std::memcpy(data(), bytes.data(), bytes.size());
    size_ = static_cast<uint32_t>(bytes.size());
  }
  void push_back(uint8_t b) {
    if (size_ == capacity()) reserve(std::max<size_t>(capacity() * 2, 16));
    data()[size_++] = b;
  }
  void resize(size_t n, uint8_t fill = 0) {
    reserve(n);
    for (size_t i = size_; i < n; ++i) data()[i] = fill;
    size_ = static_cast<uint32_t>(n);
  }
  void clear() { size_ = 0; }
  void reserve(size_t n) {
    if (n <= capacity()) return;
    auto grown = std::make_unique<uint8_t[]>(n);
    if (size_) std::memcpy(grown.get(), data(), size_);
    heap_ = std::move(grown);
    heap_cap_ = static_cast<uint32_t>(n);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* data() { return heap_ ? heap_.get() : inline_; }
  const uint8_t* data() const { return heap_ ? heap_.get() : inline_; }
  uint8_t& operator[](size_t i) { return data()[i]; }
  uint8_t operator[](size_t i) const { return data()[i]; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }
  std::span<const uint8_t> span() const { return {data(), size_}; }
  bool on_heap() const { return heap_ != nullptr; }

  friend bool operator==(const Payload& a, const Payload& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  size_t capacity() const { return heap_ ? heap_cap_ : kInline; }
  void take(Payload&& o) {
    size_ = o.size_;
    heap_ = std::move(o.heap_);
    heap_cap_ = o.heap_cap_;
    if (!heap_) std::memcpy(inline_, o.inline_, size_);
    o.size_ = 0;
  }

  uint8_t inline_[kInline] = {};
  uint32_t size_ = 0;
  uint32_t heap_cap_ = 0;
  std::unique_ptr<uint8_t[]> heap_;
};

}  // namespace kv
