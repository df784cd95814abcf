// Context messages that readers and their neighbours put in front of a failure. Each passes a
// success through untouched (nothing is formatted then) and wraps a failure in one more message of
// its chain, keeping the cause whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/error.h"

namespace kv::formats {

// Wraps a failure of `r` in the context text that `make` builds (called only on failure).
template <class T, class Make> Result<T> with_context(Result<T> r, Make&& make) {
  if (!r) r.error().context(std::string(make()));
  return r;
}

// "对象 #{} · 类型 {}": a BLF object that failed to decode.
template <class T> Result<T> blf_object_error(Result<T> r, int32_t number, uint32_t type) {
  return with_context(std::move(r),
                      [&] { return fmt::format("对象 #{} · 类型 {}", number, type); });
}
// "对象 #{}": a bad object header inside a container (the number it would get).
template <class T> Result<T> blf_object_error(Result<T> r, int32_t number) {
  return with_context(std::move(r), [&] { return fmt::format("对象 #{}", number); });
}

enum class ContainerPart { Header, Body };
// "偏移 {} · 容器头截断" / "偏移 {} · 容器截断": a top-level BLF object that could not be read.
template <class T> Result<T> container_error(Result<T> r, uint64_t offset, ContainerPart part) {
  return with_context(std::move(r), [&] {
    return fmt::format("偏移 {} · {}", offset,
                       part == ContainerPart::Header ? "容器头截断" : "容器截断");
  });
}

// "CAN {} · {}": a bench device channel that could not be opened.
template <class T>
Result<T> channel_error(Result<T> r, uint16_t channel, std::string_view endpoint) {
  return with_context(std::move(r), [&] { return fmt::format("CAN {} · {}", channel, endpoint); });
}

// "缺少日志 · {}": a log file of the project that could not be opened.
template <class T> Result<T> missing_log_error(Result<T> r, std::string_view path) {
  return with_context(std::move(r), [&] { return fmt::format("缺少日志 · {}", path); });
}

// "{} 表达式无效": a transmit task whose formula failed.
template <class T> Result<T> expression_error(Result<T> r, std::string_view task_name) {
  return with_context(std::move(r), [&] { return fmt::format("{} 表达式无效", task_name); });
}

// The in-place contexts of the log readers.
inline std::string blf_context(std::string_view name) { return fmt::format("{} · BLF", name); }
inline std::string offset_context(uint64_t offset) { return fmt::format("偏移 {}", offset); }
inline std::string line_context(std::string_view name, uint64_t line) {
  return fmt::format("{} · 第 {} 行", name, line);
}

}  // namespace kv::formats
