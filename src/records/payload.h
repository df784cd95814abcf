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
// regions, each an owner pointer followed by the bytes.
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
  static constexpr size_t kHead =
      8;  // the owner pointer in front of each region, and the block's count

  // Room for `n` bytes with one more reference on its block, or null when `n` is too large.
  uint8_t* carve(size_t n) {
    const size_t need = kHead + ((n + 7) & ~size_t{7});
    if (need > kBlock - kHead) return nullptr;
    if (!block_ || used_ + need > kBlock) {
      drop();
      block_ = new (::operator new(kBlock)) payload_detail::Block{1};
      used_ = kHead;
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(block_) + used_;
    std::memcpy(p, &block_, sizeof block_);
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

// 12 bytes at alignment 1, so that it packs with a frame's small fields: the first 8 hold the
// bytes inline or the heap pointer, the last 4 the length and where the bytes are. Bytes on the
// heap of their own have their room written in front of them; bytes in an arena block their
// owner, and their room is their length.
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
        word_ = kShared;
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
    auto* block = static_cast<uint8_t*>(::operator new(kRoomHead + n));
    std::memcpy(block, &n, sizeof n);
    uint8_t* grown = block + kRoomHead;
    const size_t keep = size();
    if (keep) std::memcpy(grown, data(), keep);
    release();
    set_heap(grown);
    word_ = kOwn | static_cast<uint32_t>(keep);
  }

  size_t size() const { return word_ & kSize; }
  bool empty() const { return size() == 0; }
  uint8_t* data() { return on_heap() ? heap() : inline_; }
  const uint8_t* data() const { return on_heap() ? heap() : inline_; }
  uint8_t& operator[](size_t i) { return data()[i]; }
  uint8_t operator[](size_t i) const { return data()[i]; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  std::span<const uint8_t> span() const { return {data(), size()}; }
  bool on_heap() const { return (word_ & (kOwn | kShared)) != 0; }
  // Whether the bytes sit in an arena's shared block.
  bool in_arena() const { return (word_ & kShared) != 0; }

  friend bool operator==(const Payload& a, const Payload& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  static constexpr uint32_t kShared = 0x8000'0000u;
  static constexpr uint32_t kOwn = 0x4000'0000u;
  static constexpr uint32_t kSize = 0x3FFF'FFFFu;
  static constexpr size_t kRoomHead = 8;  // the room, in front of bytes on a heap of their own

  uint8_t* heap() const {
    uint8_t* p;
    std::memcpy(&p, inline_, sizeof p);
    return p;
  }
  void set_heap(uint8_t* p) { std::memcpy(inline_, &p, sizeof p); }
  void set_size(size_t n) { word_ = (word_ & ~kSize) | static_cast<uint32_t>(n); }
  size_t capacity() const {
    if (word_ & kOwn) {
      size_t room;
      std::memcpy(&room, heap() - kRoomHead, sizeof room);
      return room;
    }
    return (word_ & kShared) ? size() : kInline;
  }
  void copy_in(std::span<const uint8_t> bytes) {
    if (!bytes.empty()) std::memmove(data(), bytes.data(), bytes.size());
    set_size(bytes.size());
  }
  void release() {
    if (word_ & kShared) {
      payload_detail::Block* owner;
      std::memcpy(&owner, heap() - PayloadArena::kHead, sizeof owner);
      payload_detail::release(owner);
    } else if (word_ & kOwn) {
      ::operator delete(heap() - kRoomHead);
    }
    word_ = 0;
  }
  // Takes o's bytes; this holds none.
  void take(Payload& o) {
    std::memcpy(inline_, o.inline_, kInline);
    word_ = o.word_;
    o.word_ = 0;
  }

  uint8_t inline_[kInline] = {};  // the bytes, or the pointer to them
  uint32_t word_ = 0;             // the length, with kOwn or kShared when on the heap
};
static_assert(sizeof(Payload) == 12 && alignof(Payload) == 1);

}  // namespace kv
