// The log readers over a block in memory, read twice: on the calling thread, and cut into small
// slices on two threads. The readers promise the same result either way, so a difference is a
// fault as much as a crash is.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "formats/byte_stream.h"
#include "formats/formats.h"

namespace kv::fuzz {

inline Result<formats::Log> read_log(formats::LogFormat format, std::string_view bytes,
                                     std::string_view name, const formats::ReadOptions& options) {
  formats::ByteStream source = formats::ByteStream::memory(bytes);
  const uint64_t total = bytes.empty() ? 1 : bytes.size();
  return formats::log_format(format).read(source, name, {}, total, options);
}

inline void read_both_ways(formats::LogFormat format, std::string_view bytes,
                           std::string_view name) {
  formats::ReadOptions whole;
  whole.threads = 1;
  auto one = read_log(format, bytes, name, whole);

  formats::ReadOptions sliced;
  sliced.threads = 2;
  sliced.parallel_from = 0;
  sliced.slice = 64;
  if (!sliced.sliced(bytes.size())) return;
  auto many = read_log(format, bytes, name, sliced);

  const bool same = one.has_value() == many.has_value() &&
                    (one ? *one == *many : one.error().joined() == many.error().joined());
  if (!same) {
    std::fprintf(stderr, "whole read: %s\nsliced read: %s\n",
                 one ? "ok" : one.error().joined().c_str(),
                 many ? "ok" : many.error().joined().c_str());
    std::abort();
  }
}

}  // namespace kv::fuzz
