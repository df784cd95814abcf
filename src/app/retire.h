// Where a request drops what it replaced (a slate on open, import, new, capture hand-over, review
// and back; a log switched out; a comparison closed): a large one goes to the App's releaser and
// is freed off the request's thread, so the reply does not wait for the destructors of millions of
// frames; a small one is freed here, where that is cheaper than handing it over.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "app/state.h"

namespace kv::app {

// Below this many elements (frames, marks, rows, points) freeing in place costs well under a
// millisecond, less than a hand-over.
inline constexpr size_t kRetireInPlace = 64 * 1024;

size_t retire_weight(const formats::Log& log);
size_t retire_weight(const Workspace& ws);
size_t retire_weight(const Slate& slate);
size_t retire_weight(const Comparison& c);
template <class T> size_t retire_weight(const std::optional<T>& v) {
  return v ? retire_weight(*v) : 0;
}

// Frees `old`, off this thread when it is large and the state has a releaser (waiting for room
// while the releaser holds as much as it may). Answers whether it was handed over.
template <class T> bool retire(AppState& state, T old) {
  if (!state.releaser || retire_weight(old) < kRetireInPlace) return false;
  state.releaser->retire(std::move(old));
  return true;
}

}  // namespace kv::app
