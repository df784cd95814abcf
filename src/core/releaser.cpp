#include "core/releaser.h"

#include <system_error>

#include "core/os.h"

namespace kv {

Releaser::Releaser(size_t limit) : limit_(limit > 0 ? limit : 1) {}

Releaser::~Releaser() {
  {
    std::lock_guard l(q_->mutex);
    q_->closing = true;
    q_->work.notify_all();
  }
  // An abandoned thread was detached; a running one frees what is left before it ends.
  if (thread_.joinable()) thread_.join();
}

void Releaser::hand_over(std::unique_ptr<Item> item) {
  std::unique_lock l(q_->mutex);
  if (!q_->abandoned && !thread_.joinable()) {
    try {
      thread_ = std::thread([q = q_] { run(q); });
    } catch (const std::system_error&) {
      l.unlock();
      item.reset();
      return;
    }
  }
  q_->room.wait(l, [&] { return q_->held < limit_ || q_->abandoned; });
  if (q_->abandoned) {
    l.unlock();
    item.reset();
    return;
  }
  q_->items.push_back(std::move(item));
  ++q_->held;
  q_->work.notify_one();
}

void Releaser::abandon() {
  std::lock_guard l(q_->mutex);
  q_->abandoned = true;
  q_->closing = true;
  // Left to the operating system: the process ends next.
  for (std::unique_ptr<Item>& item : q_->items) (void)item.release();
  q_->items.clear();
  q_->work.notify_all();
  q_->room.notify_all();
  if (thread_.joinable()) thread_.detach();
}

void Releaser::run(const std::shared_ptr<Queue>& q) {
  for (;;) {
    std::unique_ptr<Item> item;
    {
      std::unique_lock l(q->mutex);
      q->work.wait(l, [&] { return !q->items.empty() || q->closing; });
      if (q->abandoned || q->items.empty()) return;
      item = std::move(q->items.front());
      q->items.pop_front();
    }
    item.reset();
    bool idle = false;
    {
      std::lock_guard l(q->mutex);
      if (q->abandoned) return;
      --q->held;
      idle = q->items.empty();
      q->room.notify_all();
    }
    // Hands what was freed back to the system, as dropping a workspace in place does.
    if (idle) release_free_memory();
  }
}

}  // namespace kv
