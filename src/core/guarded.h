// A value behind its own mutex, and the handle of a worker thread that shares one such value. The
// application state holds its shared parts this way; the worker loops of the runtime and the bench
// take them so.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/error.h"
#include "core/parker.h"

namespace kv {

// The value is reached only through lock(), so it can never be touched without its mutex.
template <class T> class Guarded {
 public:
  class Access {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Access(std::unique_lock<std::mutex> lock, T& value) : lock_(std::move(lock)), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  template <class... A> explicit Guarded(A&&... a) : value_(std::forward<A>(a)...) {}

  Access lock() { return Access(std::unique_lock(mutex_), value_); }

 private:
  std::mutex mutex_;
  T value_;
};

// A worker's stop, and the parker its thread rests on between passes.
using StopFlag = std::shared_ptr<Parker>;

// One worker thread with the state it shares. The thread holds second references to the shared
// state and the stop, reads the stop once per pass of its loop and rests on it between passes.
// Dropping the worker requests the stop, which ends the rest at once, and joins the thread.
template <class T> class Worker {
 public:
  std::shared_ptr<Guarded<T>> shared;
  StopFlag stop;
  std::jthread thread;

  Worker() = default;
  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&&) = delete;
  ~Worker() { halt(); }

  // Requests the stop, joins the thread and lets go of the shared state; safe to call twice.
  void halt() {
    if (stop) stop->request_stop();
    if (thread.joinable()) thread.join();
    thread = std::jthread();
    shared.reset();
    stop.reset();
  }
};

// Starts `loop(stop, shared)` on a new thread over `initial`, with `stop` as its stop (a parker
// that the state shares, so that others can wake the thread too) or a fresh one. A fault thrown
// inside the loop ends the thread and is logged as an internal error; dropping the worker joins it
// all the same.
template <class T, class Loop>
Result<Worker<T>> start_worker(T initial, Loop loop, StopFlag stop = nullptr) {
  Worker<T> w;
  w.shared = std::make_shared<Guarded<T>>(std::move(initial));
  w.stop = stop ? std::move(stop) : std::make_shared<Parker>();
  try {
    w.thread = std::jthread([stop = w.stop, shared = w.shared, loop]() mutable {
      try {
        loop(stop, shared);
      } catch (const std::exception& e) {
        log_internal("worker thread", Error::internal(e.what()));
      } catch (...) {
        log_internal("worker thread", Error::internal("unknown exception"));
      }
    });
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return w;
}

}  // namespace kv
