// Small builders shared by the log format tests, and the failure matchers they check with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "formats/formats.h"
#include "formats/log.h"
#include "records/frame.h"
#include "support/fails_with.h"

namespace kv::formats::test {

using kv::test::FailsWith;
using kv::test::Succeeds;

inline Frame frame(uint16_t ch, uint32_t id, uint64_t us, std::vector<uint8_t> data = {},
                   Dir dir = Dir::Rx, bool ext = false) {
  Frame f;
  f.key = {ch, id, ext};
  f.us = us;
  f.set_original(us);
  f.dir = dir;
  f.data = Payload(std::span<const uint8_t>(data));
  f.fd = data.size() > 8;
  return f;
}

inline Result<Log> import_text(std::string_view text, std::string_view name = "t.asc",
                               const Progress& progress = {}) {
  return import_bytes(text, name, progress);
}

inline std::vector<uint8_t> bytes_of(const Payload& p) { return {p.begin(), p.end()}; }

// A progress callback that records every call and answers `go_on` from call `stop_at` on.
struct ProgressLog {
  struct Call {
    uint64_t total, done;
    size_t frames;
  };
  std::vector<Call> calls;
  size_t stop_at = SIZE_MAX;
  Progress fn() {
    return [this](uint64_t total, uint64_t done, std::span<const Frame> frames) {
      calls.push_back({total, done, frames.size()});
      return calls.size() <= stop_at;
    };
  }
};

}  // namespace kv::formats::test
