// The frame pattern of make_python_can.py (tests/fixtures/formats/), the logs that foreign tools
// write from it, and the table of what each reader or writer keeps of it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "formats/log.h"
#include "helpers.h"

namespace kv::formats::test {

// The frame pattern of make_python_can.py, frame i.
struct Want {
  int i;
  Key key;
  Dir dir;
  bool fd, brs, error;
  std::optional<uint8_t> remote;
  std::vector<uint8_t> data;
  uint64_t us;
};

inline Want pattern(int i) {
  Want w{};
  w.i = i;
  bool ext = i % 4 == 3;
  w.key = {static_cast<uint16_t>(i % 2 + 1),
           static_cast<uint32_t>(ext ? 0x18DAF100 + i : 0x100 + i), ext};
  w.dir = i % 3 == 0 ? Dir::Tx : Dir::Rx;
  w.us = static_cast<uint64_t>(i) * 15625;
  size_t n = i % 9;
  if (i == 44) {
    w.error = true;
    w.dir = Dir::Unknown;
    n = 0;
  } else if (i % 12 == 5) {
    w.remote = static_cast<uint8_t>(i % 9);
    n = 0;
  } else if (i % 8 == 7) {
    w.fd = true;
    w.brs = i % 16 == 7;
    n = w.brs ? 12 : 64;
  }
  for (size_t k = 0; k < n; ++k) w.data.push_back(static_cast<uint8_t>((i * 7 + k) & 0xFF));
  return w;
}

// What a reader (or a writer read back by ours) keeps of the pattern.
struct Caps {
  bool error = true;          // the error frame is in the file
  bool remote_dlc = true;     // remote frames keep their DLC
  bool dir = true;            // directions kept
  bool only_classic = false;  // the writer keeps classic data frames only
  uint64_t slack_us = 0;      // time stamps converted through floats
};

inline void expect_pattern(const Log& log, const Caps& caps) {
  std::vector<Want> want;
  for (int i = 0; i < 48; ++i) {
    Want w = pattern(i);
    if (w.error && !caps.error) continue;
    if (caps.only_classic && (w.error || w.remote || w.fd)) continue;
    want.push_back(w);
  }
  ASSERT_EQ(log.frames.size(), want.size()) << log.name;
  for (size_t n = 0; n < want.size(); ++n) {
    const Frame& f = log.frames[n];
    const Want& w = want[n];
    SCOPED_TRACE(log.name + " frame " + std::to_string(w.i));
    uint64_t d = f.us > w.us ? f.us - w.us : w.us - f.us;
    EXPECT_LE(d, caps.slack_us) << f.us << " vs " << w.us;
    EXPECT_EQ(f.error, w.error);
    if (w.error) {
      EXPECT_EQ(f.key.channel, 1);  // python-can writes error frames on its default channel
      continue;
    }
    EXPECT_EQ(f.key, w.key);
    EXPECT_EQ(f.dir, caps.dir ? w.dir : Dir::Unknown);
    EXPECT_EQ(f.fd, w.fd);
    EXPECT_EQ(f.brs, w.brs);
    if (w.remote) {
      ASSERT_TRUE(f.remote());
      if (caps.remote_dlc) {
        EXPECT_EQ(*f.remote(), *w.remote);
      }
    } else {
      EXPECT_FALSE(f.remote());
    }
    EXPECT_EQ(bytes_of(f.data), w.data);
  }
}

}  // namespace kv::formats::test
