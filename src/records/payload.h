// Frame payload bytes: any length, stored inline up to 8 bytes so that a classic CAN frame never
// allocates; longer payloads (CAN FD, or oversized input kept for the frame check to refuse) go to
// the heap, either alone or carved from a PayloadArena's shared block, so that a reader of millions
// of CAN FD frames allocates once per block instead of once per frame. Nothing is ever truncated.
//
// Each payload owns its bytes alone: a copy takes bytes of its own, a move hands them over, and a
// shared block lives until its last payload is gone, whichever log or thread that payload is in.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>

namespace kv {

namespace payload_detail {
// A shared block: its count of live payloads (plus one while an arena fills it), then the carved
// regions, each a head (the region's offset in its block, then its length) followed by the bytes.
struct Block {
  std::atomic<uint32_t> refs;
};
inline void release(Block* b) {
  if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) ::operator delete(b);
}
}  // namespace payload_detail

// Blocks that payloads longer than inline are carved from; one per reading thread, never shared
// between threads while in use.
class PayloadArena {
 public:
  static constexpr size_t kBlock = 64 * 1024;

  PayloadArena() = default;
  PayloadArena(PayloadArena&& o) noexcept { *this = std::move(o); }
  PayloadArena& operator=(PayloadArena&& o) noexcept {
    if (this != &o) {
      drop();
      block_ = o.block_;
      used_ = o.used_;
      o.block_ = nullptr;
    }
    return *this;
  }
  PayloadArena(const PayloadArena&) = delete;
  PayloadArena& operator=(const PayloadArena&) = delete;
  ~PayloadArena() { drop(); }

 private:
  friend class Payload;
  // The head in front of each region (its offset in the block, its length), and the block's count.
  static constexpr size_t kHead = 8;

  // Room for `n` bytes, their length written in front of them, with one more reference on its
  // block; null when `n` is too large.
  uint8_t* carve(size_t n) {
    const size_t need = kHead + ((n + 7) & ~size_t{7});
    if (need > kBlock - kHead) return nullptr;
    if (!block_ || used_ + need > kBlock) {
      drop();
      block_ = new (::operator new(kBlock)) payload_detail::Block{1};
      used_ = kHead;
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(block_) + used_;
    const uint32_t head[2] = {static_cast<uint32_t>(used_), static_cast<uint32_t>(n)};
    std::memcpy(p, head, sizeof head);
    block_->refs.fetch_add(1, std::memory_order_relaxed);
    used_ += need;
    return p + kHead;
  }
  void drop() {
    if (block_) payload_detail::release(block_);
    block_ = nullptr;
  }

  payload_detail::Block* block_ = nullptr;
  size_t used_ = 0;
};

// 9 bytes at alignment 1, so that it packs with a frame's small fields: the first 8 hold the
// bytes inline or the heap pointer, the last one the inline length (0..8) or where the bytes are.
// Bytes on the heap of their own have their room and length written in front of them; bytes in
// an arena block their region's head, which leads to the block, and their length (their room).
class __attribute__((packed)) Payload {
 public:
  static constexpr size_t kInline = 8;

  Payload() = default;
  Payload(std::span<const uint8_t> bytes) { assign(bytes); }
  Payload(std::initializer_list<uint8_t> bytes) { assign({bytes.begin(), bytes.size()}); }
  Payload(const Payload& o) { assign(o.span()); }
  Payload(Payload&& o) noexcept { take(o); }
  Payload& operator=(const Payload& o) {
    if (this != &o) assign(o.span());
    return *this;
  }
  Payload& operator=(Payload&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~Payload() { release(); }

  void assign(std::span<const uint8_t> bytes) {
    if (in_arena()) release();
    set_size(0);
    reserve(bytes.size());
    copy_in(bytes);
  }
  // The same, with bytes beyond the inline room carved from `arena` when they do not fit the
  // room held already.
  void assign(std::span<const uint8_t> bytes, PayloadArena& arena) {
    if (in_arena()) release();
    set_size(0);
    if (bytes.size() > capacity()) {
      if (uint8_t* p = arena.carve(bytes.size())) {
        release();
        set_heap(p);
        tag_ = kShared;
      } else {
        reserve(bytes.size());
      }
    }
    copy_in(bytes);
  }
  void push_back(uint8_t b) {
    const size_t n = size();
    if (n == capacity()) reserve(std::max<size_t>(capacity() * 2, 16));
    data()[n] = b;
    set_size(n + 1);
  }
  void resize(size_t n, uint8_t fill = 0) {
    reserve(n);
    for (size_t i = size(); i < n; ++i) data()[i] = fill;
    set_size(n);
  }
  void clear() { set_size(0); }
  void reserve(size_t n) {
    if (n <= capacity()) return;
    auto* block = static_cast<uint8_t*>(::operator new(kOwnHead + n));
    const size_t keep = size();
    const size_t head[2] = {n, keep};
    std::memcpy(block, head, sizeof head);
    uint8_t* grown = block + kOwnHead;
    if (keep) std::memcpy(grown, data(), keep);
    release();
    set_heap(grown);
    tag_ = kOwn;
  }

  size_t size() const {
    if (tag_ <= kInline) return tag_;
    if (tag_ == kOwn) return load<size_t>(heap() - sizeof(size_t));
    return load<uint32_t>(heap() - sizeof(uint32_t));
  }
  bool empty() const { return size() == 0; }
  uint8_t* data() { return on_heap() ? heap() : inline_; }
  const uint8_t* data() const { return on_heap() ? heap() : inline_; }
  uint8_t& operator[](size_t i) { return data()[i]; }
  uint8_t operator[](size_t i) const { return data()[i]; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  std::span<const uint8_t> span() const { return {data(), size()}; }
  bool on_heap() const { return tag_ > kInline; }
  // Whether the bytes sit in an arena's shared block.
  bool in_arena() const { return tag_ == kShared; }

  friend bool operator==(const Payload& a, const Payload& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  static constexpr uint8_t kOwn = 0x40;
  static constexpr uint8_t kShared = 0x80;
  static constexpr size_t kOwnHead = 16;  // the room and the length, in front of own bytes

  template <class T> static T load(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
  }
  uint8_t* heap() const { return load<uint8_t*>(inline_); }
  void set_heap(uint8_t* p) { std::memcpy(inline_, &p, sizeof p); }
  // `n` never exceeds capacity().
  void set_size(size_t n) {
    if (tag_ == kOwn) {
      std::memcpy(heap() - sizeof n, &n, sizeof n);
    } else if (tag_ == kShared) {
      const auto len = static_cast<uint32_t>(n);
      std::memcpy(heap() - sizeof len, &len, sizeof len);
    } else {
      tag_ = static_cast<uint8_t>(n);
    }
  }
  size_t capacity() const {
    if (tag_ == kOwn) return load<size_t>(heap() - kOwnHead);
    return tag_ == kShared ? size() : kInline;
  }
  void copy_in(std::span<const uint8_t> bytes) {
    if (!bytes.empty()) std::memmove(data(), bytes.data(), bytes.size());
    set_size(bytes.size());
  }
  void release() {
    if (tag_ == kShared) {
      uint8_t* head = heap() - PayloadArena::kHead;
      auto* owner = reinterpret_cast<payload_detail::Block*>(head - load<uint32_t>(head));
      payload_detail::release(owner);
    } else if (tag_ == kOwn) {
      ::operator delete(heap() - kOwnHead);
    }
    tag_ = 0;
  }
  // Takes o's bytes; this holds none.
  void take(Payload& o) {
    std::memcpy(inline_, o.inline_, kInline);
    tag_ = o.tag_;
    o.tag_ = 0;
  }

  uint8_t inline_[kInline] = {};  // the bytes, or the pointer to them
  uint8_t tag_ = 0;               // the inline length, or kOwn or kShared when on the heap
};
static_assert(sizeof(Payload) == 9 && alignof(Payload) == 1);

}  // namespace kv
