// The latest import progress object behind its mutex, with the frame count from which the next
// object may replace it kept beside it in an atomic: the importer asks for progress far more often
// than a preview is due, and those calls take no lock and read no JSON.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/guarded.h"
#include "json/value.h"

namespace kv::app {

// A preview is replaced only after this many further frames, so the callback costs almost
// nothing per frame.
inline constexpr uint64_t kPreviewStep = 16384;

class PreviewSlot {
 public:
  // The stored value; letting go of it fixes when the next preview is due from what it holds.
  class Access {
   public:
    json::Value& operator*() const { return *value_; }
    json::Value* operator->() const { return &*value_; }
    ~Access() { due_->store(due_from(*value_), std::memory_order_release); }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

   private:
    friend class PreviewSlot;
    Access(Guarded<json::Value>::Access value, std::atomic<uint64_t>& due)
        : value_(std::move(value)), due_(&due) {}
    Guarded<json::Value>::Access value_;
    std::atomic<uint64_t>* due_;
  };

  Access lock() { return Access(value_.lock(), due_); }

  // The least frame count at which a new preview may replace the stored one: 1 while none is
  // stored, its "count" and a step after it, a step when the stored value has no such count.
  // Read without the lock, it may be stale; the replacement decides again under the lock.
  uint64_t due() const { return due_.load(std::memory_order_acquire); }

  static uint64_t due_from(const json::Value& stored) {
    if (stored.is_null()) return 1;
    const json::Value* count = stored.find("count");
    if (count && count->is_uint())
      return count->as_uint() <= UINT64_MAX - kPreviewStep ? count->as_uint() + kPreviewStep
                                                           : UINT64_MAX;
    return kPreviewStep;
  }

 private:
  Guarded<json::Value> value_;
  std::atomic<uint64_t> due_{1};
};

}  // namespace kv::app
