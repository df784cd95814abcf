// Frees large values on a thread of its own, so that whoever drops a log of millions of frames
// is not held up for the tens of milliseconds its destructors take. Memory stays bounded: at most
// `limit` values are held between their hand-over and the end of their freeing, and a caller
// handing over one more waits for room.
//
// Only values that share nothing with the rest of the program but atomically counted blocks (the
// records: frames, logs, workspaces) may be handed over: they are destroyed on another thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kv {

// Whether this build frees everything before the process ends: the sanitizer builds do, so that
// their leak checks keep meaning what they say; the others leave a closing process's memory to the
// operating system.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kFreeAtExit = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
inline constexpr bool kFreeAtExit = true;
#else
inline constexpr bool kFreeAtExit = false;
#endif
#else
inline constexpr bool kFreeAtExit = false;
#endif

class Releaser {
 public:
  explicit Releaser(size_t limit = 1);
  // Frees everything handed over and not yet freed, then ends the thread (unless abandoned).
  ~Releaser();
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;

  // Takes `value` and frees it on the thread, which starts at the first hand-over; waits while
  // `limit` values are held. Where no thread can be started, frees it here.
  template <class T> void retire(T value) {
    hand_over(std::make_unique<Held<T>>(std::move(value)));
  }

  // For a process that is about to end: returns at once; what waits is never freed, the value
  // being freed is left to its thread, which ends with the process. Later hand-overs are freed
  // where they are made.
  void abandon();

 private:
  struct Item {
    virtual ~Item() = default;
  };
  template <class T> struct Held final : Item {
    explicit Held(T v) : value(std::move(v)) {}
    T value;
  };
  // Shared with the thread, so that an abandoned thread outlives its Releaser safely.
  struct Queue {
    std::mutex mutex;
    std::condition_variable work;  // an item came, or the end was asked for
    std::condition_variable room;  // an item was freed
    std::deque<std::unique_ptr<Item>> items;
    size_t held = 0;  // items waiting plus the one being freed
    bool closing = false;
    bool abandoned = false;
  };

  void hand_over(std::unique_ptr<Item> item);
  static void run(const std::shared_ptr<Queue>& q);

  const size_t limit_;
  std::shared_ptr<Queue> q_ = std::make_shared<Queue>();
  std::thread thread_;  // started under q_->mutex at the first hand-over
};

}  // namespace kv
