/*
 * Builds two logs in memory from one loaded demo log, one by repeating it and one by re-timing it,
 * then writes each to disk. Both builders leave the demo untouched and append retimed copies in
 * demo order.
 */
#include "smoke_data.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include "core/atomic_file.h"
#include "formats/asc.h"
#include "formats/demo_log.h"

namespace kv::smoke_data {

namespace {

// A copy of `f` at `us`, its original time with it, so the writer needs no frame note.
Frame moved(const Frame& f, uint64_t us) {
  Frame out = f;
  out.us = us;
  out.set_original(us);
  return out;
}

}  // namespace

formats::Log repeated_log(const formats::Log& demo, uint64_t frames, uint64_t round_us) {
  formats::Log out;
  out.name = demo.name;
  out.frames.reserve(frames);
  // The empty check matters: with no demo frames the size would never grow and the loop would
  // never end.
  for (uint64_t round = 0; out.frames.size() < frames && !demo.frames.empty(); ++round) {
    for (const Frame& f : demo.frames) {
      // Cuts inside a copy: 1,000,000 frames are 111 whole copies of 8,997 plus 1,333 frames of
      // the next.
      if (out.frames.size() == frames) break;
      formats::push_frame_unindexed(out, moved(f, f.us + round * round_us));
    }
  }
  return out;
}

formats::Log drifted_log(const formats::Log& demo, double ppm, uint64_t offset_us) {
  formats::Log out;
  out.name = demo.name;
  out.frames.reserve(demo.frames.size());
  const double scale = 1 + ppm * 1e-6;
  for (const Frame& f : demo.frames) {
    // Rounds to the nearest microsecond before the offset is added, so the offset itself isn't
    // scaled: 18,008,000 becomes 18,010,251, then 19,510,251.
    const auto t = static_cast<uint64_t>(std::llround(static_cast<double>(f.us) * scale));
    formats::push_frame_unindexed(out, moved(f, t + offset_us));
  }
  return out;
}

Result<void> write_log(const formats::Log& log, const std::string& path) {
  return write_atomic(path, [&log](ByteSink& sink) {
    return formats::write_asc(log, sink, 0, std::numeric_limits<uint64_t>::max());
  });
}

Result<void> write_smoke_data(const std::string& dir) {
  const formats::Log demo = KV_TRY(formats::load_log());
  const std::filesystem::path base(dir);
  KV_TRY(write_log(repeated_log(demo), (base / kMillionName).string()));
  KV_TRY(write_log(drifted_log(demo), (base / kClockName).string()));
  return {};
}

}  // namespace kv::smoke_data
