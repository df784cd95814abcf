// The data of the full smoke run and of the large benchmarks, made from the motor demo's log:
//
//   million.asc      the demo's 8,997 frames in whole copies, copy k shifted by k × 18.01 s (just
//                    above the demo's 18.008 s), cut at 1,000,000 frames. Whole copies keep every
//                    frame n × 8,997 + s the demo's frame s, so the query "181" gives 199,289 hits
//                    and frame n × 4 × 8,997 + 6,173 is a 0x181 frame.
//   motor_clock.asc  every demo frame, payloads unchanged, on a clock running 125 ppm fast from
//                    another origin: t' = round(t × (1 + 125e-6)) + 1.5 s. The drift fit of
//                    MotorSpeed against the demo log reads 125.0 ppm.
//
// Both are written in the ASC dialect through the atomic file writer.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "formats/log.h"

namespace kv::smoke_data {

inline constexpr uint64_t kMillionFrames = 1'000'000;
inline constexpr uint64_t kRoundUs = 18'010'000;
inline constexpr double kClockPpm = 125.0;
inline constexpr uint64_t kClockOffsetUs = 1'500'000;

inline constexpr const char* kMillionName = "million.asc";
inline constexpr const char* kClockName = "motor_clock.asc";

// The demo's frames repeated in whole copies up to `frames` frames, each copy `round_us` later.
formats::Log repeated_log(const formats::Log& demo, uint64_t frames = kMillionFrames,
                          uint64_t round_us = kRoundUs);

// The demo's frames on a clock running `ppm` fast, shifted by `offset_us`; no marks.
formats::Log drifted_log(const formats::Log& demo, double ppm = kClockPpm,
                         uint64_t offset_us = kClockOffsetUs);

// Writes a log's frames as ASC to `path`.
Result<void> write_log(const formats::Log& log, const std::string& path);

// Writes both files into `dir` (which must exist).
Result<void> write_smoke_data(const std::string& dir);

}  // namespace kv::smoke_data
