#include "app/stand_in.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace kv::app {

namespace {

// How long a worker loop rests between passes, never holding its mutex.
constexpr auto kPassRest = std::chrono::milliseconds(5);

// Two paths name the same file: equal texts, or equal after both are made canonical.
bool same_file(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  std::error_code ea, eb;
  const auto ca = std::filesystem::weakly_canonical(std::filesystem::path(a), ea);
  const auto cb = std::filesystem::weakly_canonical(std::filesystem::path(b), eb);
  return !ea && !eb && ca == cb;
}

}  // namespace

void CaptureQueue::push(Capture c) {
  std::lock_guard l(mutex_);
  items_.push_back(std::move(c));
}

std::optional<Capture> CaptureQueue::try_pop() {
  std::lock_guard l(mutex_);
  if (items_.empty()) return std::nullopt;
  Capture c = std::move(items_.front());
  items_.pop_front();
  return c;
}

size_t CaptureQueue::size() const {
  std::lock_guard l(mutex_);
  return items_.size();
}

Runtime new_runtime() { return Runtime{}; }

void all_stop(Runtime& rt) {
  ++rt.generation;
  rt.active_jobs = 0;
}

void disconnect(Runtime& rt) {
  if (rt.mode == Mode::Offline) return;
  all_stop(rt);
  Mark m;
  m.name = "通道断开";
  rt.captures->push(std::move(m));
  rt.mode = Mode::Offline;
  rt.recording.reset();
}

bool is_recording_path(const Runtime& rt, std::string_view path) {
  return rt.recording && same_file(*rt.recording, path);
}

void capture_loop(const StopFlag& stop, const std::shared_ptr<Guarded<Runtime>>& rt) {
  while (!stop->load()) {
    {
      auto r = rt->lock();
      ++r->passes;
    }
    std::this_thread::sleep_for(kPassRest);
  }
  auto r = rt->lock();
  disconnect(*r);
}

BenchState new_bench() { return BenchState{}; }

bool bench_has_channel(const BenchState& b) { return !b.channels.empty(); }

void stop_bench_jobs(BenchState& b, std::string_view reason) {
  b.active_jobs = 0;
  b.stop_reason = std::string(reason);
}

void release_bench(BenchState& b) {
  b.channels.clear();
  b.recording.reset();
}

bool is_bench_recording_path(const BenchState& b, std::string_view path) {
  return b.recording && same_file(*b.recording, path);
}

void bench_loop(const StopFlag& stop, const std::shared_ptr<Guarded<BenchState>>& bench) {
  while (!stop->load()) {
    {
      auto b = bench->lock();
      ++b->passes;
    }
    std::this_thread::sleep_for(kPassRest);
  }
  auto b = bench->lock();
  stop_bench_jobs(*b, "台架断开");
  release_bench(*b);
}

}  // namespace kv::app
