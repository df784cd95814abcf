// The progress and cancel contract of every log reader: the caller's callback is called at the
// reader's own fixed points with (total bytes, bytes done, frames so far, in order) and answers
// false to stop; the reader then fails with "已取消导入".
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "records/frame.h"

namespace kv::formats {

using Progress = std::function<bool(uint64_t total, uint64_t done, std::span<const Frame> frames)>;

inline constexpr std::string_view kCancelled = "已取消导入";

}  // namespace kv::formats
