// The judging operations the step kinds share with the re-check of saved runs: which frame is the
// next response, a signal's value in a frame, a step's frame check, and reception gaps (range
// marks) that overlap a judged window. Number texts: identifiers in upper-case hexadecimal,
// values in their shortest decimal form without a trailing ".0".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "records/db.h"
#include "records/frame.h"
#include "records/sequence.h"
#include "sequence/context.h"

namespace kv::sequence {

// 100.0 -> "100", 0.5 -> "0.5".
std::string value_text(double v);

struct SignalReading {
  double value = 0;
  std::string text;  // "{name} = {value} {unit}"
};
// The named signal of the frame's message: "未找到报文定义", "响应长度与 DBC 不符", the codec's
// errors, "{} 分支未激活", "信号数值溢出", "{} = {} 超出 DBC 范围".
Result<SignalReading> read_signal(std::span<const Message> messages, const Frame& frame,
                                  std::string_view name);

// A signal inside [min, max], or with no signal the payload equal to the hexadecimal `data`.
Result<std::string> check_step_frame(std::span<const Message> messages, const Frame& frame,
                                     std::string_view signal, double min, double max,
                                     std::string_view data);

// A received data frame of the target's key and fd flag, timed, of its message's length when the
// database has one and, with a signal, readable: a response a "sync" step may take.
bool target_matches(const Target& target, std::span<const Message> messages, const Frame& frame);

// The first range mark (a mark with an end) whose end reaches `from_us` and that starts no later
// than `to_us`.
const Mark* range_mark_in(std::span<const Mark> marks, uint64_t from_us, uint64_t to_us);
// "证据不足 · 接收缺口 {}–{} ms" of that mark.
std::string gap_text(const Mark& mark);

// The next received data frame of the key (on the key's channel after its barrier) from the
// cursor on, with `fd` as asked (none: either) and, with a signal, a readable value; the cursor
// moves past every frame looked at.
std::optional<uint64_t> next_response(PlanContext& ctx, const Key& key, std::optional<bool> fd,
                                      std::string_view signal);

// A reception gap over [from, to] ms makes the step "missing" with the gap's text.
Result<void> gap_in_window(PlanContext& ctx, uint64_t from, uint64_t to);

}  // namespace kv::sequence
