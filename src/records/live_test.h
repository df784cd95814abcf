// A live bench test: a name and a list of steps of four kinds (send a frame, wait for a frame
// that meets a condition, let time pass, note a text).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "records/frame.h"
#include "records/task.h"

namespace kv::live_test {

namespace steps {
// Send this frame on its channel.
struct Send {
  Frame frame;
  friend bool operator==(const Send&, const Send&) = default;
};
// Wait at most `timeout_ms` after the step began for a received frame meeting the condition.
struct Wait {
  Match condition;
  uint32_t timeout_ms = 0;
  friend bool operator==(const Wait&, const Wait&) = default;
};
struct Delay {
  uint32_t ms = 0;
  friend bool operator==(const Delay&, const Delay&) = default;
};
// A note row.
struct Mark {
  std::string text;
  friend bool operator==(const Mark&, const Mark&) = default;
};
}  // namespace steps

using Step = std::variant<steps::Send, steps::Wait, steps::Delay, steps::Mark>;

struct Plan {
  std::string name;
  std::vector<Step> steps;

  friend bool operator==(const Plan&, const Plan&) = default;
};

}  // namespace kv::live_test
