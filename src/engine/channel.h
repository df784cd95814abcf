// A bounded multi-producer queue with sending and receiving handles: offers never wait (a full
// queue, or one whose receivers are all gone or closed, refuses the item), receives may wait with
// a time-out. The queue closes for receivers once every sending handle is gone; they still take
// what is queued. Storage comes in chunks as the ring first reaches them and stays (items never
// move), so an offer costs at most one chunk's allocation and a warm queue allocates nothing.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kv::engine {

template <class T> class ChannelState {
 public:
  explicit ChannelState(size_t capacity)
      : capacity_(std::max<size_t>(capacity, 1)),
        chunk_(std::min(capacity_, kChunk)),
        chunks_((capacity_ + chunk_ - 1) / chunk_) {}

  bool offer(T&& item) {
    std::lock_guard l(mutex_);
    const bool taken = put(std::move(item));
    if (taken && waiters_) ready_.notify_one();
    return taken;
  }

  // Offers under one lock: `f` gets a callable that offers one item as `offer` does.
  template <class F> void offer_many(F&& f) {
    std::lock_guard l(mutex_);
    const size_t before = size_;
    f([this](T&& item) { return put(std::move(item)); });
    if (size_ != before && waiters_) ready_.notify_one();
  }

  std::optional<T> take() {
    std::lock_guard l(mutex_);
    return pop();
  }

  // Waits up to `timeout` for an item; none when it timed out or the queue is closed and empty
  // (`closed` tells which).
  template <class Rep, class Period>
  std::optional<T> take_for(std::chrono::duration<Rep, Period> timeout, bool& closed) {
    std::unique_lock l(mutex_);
    ++waiters_;
    ready_.wait_for(l, timeout, [&] { return size_ > 0 || senders_ == 0; });
    --waiters_;
    closed = size_ == 0 && senders_ == 0;
    return pop();
  }

  // Moves up to `max` items into `out` under one lock; returns how many.
  size_t take_many(std::vector<T>& out, size_t max) {
    std::lock_guard l(mutex_);
    size_t n = 0;
    for (; n < max && size_ > 0; ++n) out.push_back(*pop());
    return n;
  }

  // Refuses every later offer; what is queued stays for the receivers.
  void close() {
    std::lock_guard l(mutex_);
    closed_ = true;
  }

  size_t size() const {
    std::lock_guard l(mutex_);
    return size_;
  }
  size_t capacity() const { return capacity_; }
  bool finished() const {
    std::lock_guard l(mutex_);
    return size_ == 0 && senders_ == 0;
  }

  void add_sender() {
    std::lock_guard l(mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::lock_guard l(mutex_);
    if (--senders_ == 0) ready_.notify_all();
  }
  void add_receiver() {
    std::lock_guard l(mutex_);
    ++receivers_;
  }
  void drop_receiver() {
    std::lock_guard l(mutex_);
    --receivers_;
  }

 private:
  static constexpr size_t kChunk = 4096;

  T& at(size_t i) {
    std::unique_ptr<T[]>& chunk = chunks_[i / chunk_];
    if (!chunk) chunk = std::make_unique<T[]>(chunk_);
    return chunk[i % chunk_];
  }
  bool put(T&& item) {
    if (closed_ || receivers_ == 0 || size_ == capacity_) return false;
    at((head_ + size_) % capacity_) = std::move(item);
    ++size_;
    return true;
  }
  std::optional<T> pop() {
    if (size_ == 0) return std::nullopt;
    std::optional<T> out(std::move(at(head_)));
    head_ = (head_ + 1) % capacity_;
    --size_;
    return out;
  }

  const size_t capacity_;
  const size_t chunk_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t head_ = 0;
  size_t size_ = 0;
  size_t senders_ = 0;
  size_t receivers_ = 0;
  size_t waiters_ = 0;  // receivers waiting for an item
  bool closed_ = false;
};

// One sending handle; copies are further handles of the same queue.
template <class T> class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {
    if (s_) s_->add_sender();
  }
  Sender(const Sender& o) : Sender(o.s_) {}
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the queue refused the item (full, closed, or no receiver left).
  bool try_send(T item) { return s_ && s_->offer(std::move(item)); }
  // Many offers under one lock: `f` gets a callable `bool(T&&)` with the refusals of try_send.
  template <class F> void try_send_many(F&& f) {
    if (s_) s_->offer_many(std::forward<F>(f));
    else f([](T&&) { return false; });
  }
  void reset() {
    if (s_) s_->drop_sender();
    s_.reset();
  }
  explicit operator bool() const { return s_ != nullptr; }
  size_t size() const { return s_ ? s_->size() : 0; }

 private:
  std::shared_ptr<ChannelState<T>> s_;
};

// One receiving handle; copies are further handles of the same queue.
template <class T> class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {
    if (s_) s_->add_receiver();
  }
  Receiver(const Receiver& o) : Receiver(o.s_) {}
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
  Receiver& operator=(Receiver o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Receiver() { reset(); }

  std::optional<T> try_recv() { return s_ ? s_->take() : std::nullopt; }
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout, bool& closed) {
    if (!s_) {
      closed = true;
      return std::nullopt;
    }
    return s_->take_for(timeout, closed);
  }
  size_t recv_many(std::vector<T>& out, size_t max) { return s_ ? s_->take_many(out, max) : 0; }
  void close() {
    if (s_) s_->close();
  }
  void reset() {
    if (s_) s_->drop_receiver();
    s_.reset();
  }
  size_t size() const { return s_ ? s_->size() : 0; }
  // Every sender is gone and nothing is left.
  bool finished() const { return !s_ || s_->finished(); }

 private:
  std::shared_ptr<ChannelState<T>> s_;
};

template <class T> std::pair<Sender<T>, Receiver<T>> bounded_channel(size_t capacity) {
  auto s = std::make_shared<ChannelState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace kv::engine
