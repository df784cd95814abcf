// The wire settings once they passed the checks of `new_wire`. The bit functions and the wire step
// take only this type, so none of them ever sees a rate of 0 or a clock deviation that divides by
// zero.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "records/wire.h"

namespace kv::engine {

class CheckedTiming {
 public:
  const Timing& timing() const { return timing_; }
  // Bit-by-bit mode: the timing carries a `detail`.
  bool bitwise() const { return timing_.detail.has_value(); }
  // The bit-level settings; in timing mode the record's defaults, which nothing reads there.
  const Detail& detail() const { return detail_; }
  uint32_t nominal() const { return timing_.nominal; }
  uint32_t data() const { return timing_.data; }

  friend bool operator==(const CheckedTiming&, const CheckedTiming&) = default;

 private:
  explicit CheckedTiming(const Timing& timing)
      : timing_(timing), detail_(timing.detail.value_or(Detail{})) {}
  friend Result<CheckedTiming> check_timing(const Timing& timing);

  Timing timing_;
  Detail detail_;
};

// The checks of a new wire, in order, stopping at the first:
// "故障通道应为 1–256，注入次数 1–1000，自动重发上限 0–63" (detail channel, count, retries),
// "请核对采样点、时钟偏差、重同步及叠加参数" (overload, overlap, sample points, ppm, sjw, fault
// kind), "请检查仲裁速率、数据速率、传播时延及填充比例" (bit rates, stuffing, delay).
Result<CheckedTiming> check_timing(const Timing& timing);

}  // namespace kv::engine
