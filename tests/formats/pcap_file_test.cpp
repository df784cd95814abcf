// Captures read from disk. The reader takes a file's records through a 64 KiB buffer that it tops
// up once fewer bytes than the longest record (a 16-byte record head and a padded 72-byte CAN FD
// frame) are left in it. Each capture here is a fixed pseudo-random mix of classic and FD records,
// padded and unpadded, of a size around the buffer's; some have a longest record start where the
// first fill leaves a chosen count of bytes for it, the counts around that bound. Every capture is
// read whole, on one thread and in slices, and every record is found again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "formats/formats.h"
#include "helpers.h"
#include "records/hex.h"
#include "support/case_name.h"
#include "support/same_text.h"
#include "support/scratch.h"

namespace kv::formats {
namespace {

using test::Succeeds;

constexpr size_t kFirstFill = 64 * 1024;  // what the reader's first read takes of a larger file
constexpr size_t kHeader = 24;
constexpr size_t kRecordHead = 16;
constexpr size_t kLongest = kRecordHead + 72;

// One record as written: a classic frame pads to 16 bytes and an FD frame to 72, or the frame
// holds its 8-byte head and payload alone (an unpadded FD frame carries the FD flag).
struct Record {
  uint32_t id = 0;
  uint8_t len = 0;
  bool fd = false;
  bool padded = false;

  size_t frame_size() const { return padded ? (fd ? 72 : 16) : 8 + len; }
  size_t size() const { return kRecordHead + frame_size(); }
};

// A frame as the comparison shows it: time, identifier, kind, payload.
std::string shown(uint64_t us, uint32_t id, bool fd, std::span<const uint8_t> data) {
  return fmt::format("{} {:03X} {} [{}]", us, id, fd ? "FD" : "CAN", hex_bytes(data));
}

// The time and payload of record `i`, as the capture writes them.
uint32_t seconds_of(size_t i) { return static_cast<uint32_t>(i / 1000); }
uint32_t micros_of(size_t i) { return static_cast<uint32_t>(i % 1000 * 1000); }
uint8_t byte_of(size_t i, size_t k) { return static_cast<uint8_t>(i * 7 + k); }

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

std::string capture(const std::vector<Record>& records) {
  std::string out;
  put32(out, 0xA1B2C3D4);  // microseconds, little-endian
  out += std::string(16, '\0');
  put32(out, 227);
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    put32(out, seconds_of(i));
    put32(out, micros_of(i));
    put32(out, static_cast<uint32_t>(r.frame_size()));
    put32(out, static_cast<uint32_t>(r.frame_size()));
    std::string frame(r.frame_size(), '\0');
    frame[0] = static_cast<char>(r.id >> 24);  // the identifier word is big-endian
    frame[1] = static_cast<char>(r.id >> 16);
    frame[2] = static_cast<char>(r.id >> 8);
    frame[3] = static_cast<char>(r.id);
    frame[4] = static_cast<char>(r.len);
    frame[5] = static_cast<char>(r.fd && !r.padded ? 0x04 : 0);
    for (size_t k = 0; k < r.len; ++k) frame[8 + k] = static_cast<char>(byte_of(i, k));
    out += frame;
  }
  return out;
}

// Records in a fixed pseudo-random mix until the capture holds at least `bytes` bytes. (The raw
// generator's numbers are fixed by the standard; its distributions' are not.)
std::vector<Record> mix(size_t bytes, uint32_t seed) {
  static constexpr uint8_t kFdLengths[] = {0, 5, 8, 12, 16, 20, 24, 32, 48, 64};
  std::mt19937 random(seed);
  std::vector<Record> out;
  for (size_t size = kHeader; size < bytes;) {
    const uint32_t pick = random();
    Record r;
    r.id = 0x100 + pick % 0x600;
    r.fd = (pick >> 12) % 3 == 0;
    r.padded = (pick >> 16) % 2 == 0;
    r.len = r.fd ? kFdLengths[(pick >> 20) % std::size(kFdLengths)]
                 : static_cast<uint8_t>((pick >> 20) % 9);
    // Unpadded, an 8-byte FD frame has the 16 bytes of a classic one, which is how it reads.
    if (r.fd && r.len == 8) r.padded = true;
    out.push_back(r);
    size += r.size();
  }
  return out;
}

// Makes a longest record start at file offset `at`: the record that covers `at` becomes one, and
// unpadded classic records before it grow (their payloads, still at most 8 bytes) by the bytes
// between its start and `at`. With `last`, the capture ends after it.
void place_longest(std::vector<Record>& records, size_t at, bool last) {
  size_t start = kHeader, k = 0;
  while (k + 1 < records.size() && start + records[k].size() <= at) start += records[k++].size();
  ASSERT_LE(start, at) << "no record covers the place";
  size_t shift = at - start;
  for (size_t j = k; shift > 0 && j-- > 0;) {
    Record& r = records[j];
    if (r.fd || r.padded) continue;
    const size_t grow = std::min<size_t>(shift, 8 - r.len);
    r.len = static_cast<uint8_t>(r.len + grow);
    shift -= grow;
  }
  ASSERT_EQ(shift, 0u) << "too few short records before the place";
  records[k] = Record{records[k].id, 64, true, true};
  if (last) records.resize(k + 1);
}

struct FileCase {
  const char* what;
  size_t bytes;  // the size of the random mix
  uint32_t seed;
  std::optional<size_t> left;  // bytes of the first fill left where a longest record starts
  bool last = false;           // the capture ends with that record
};

class PcapFile : public kv::test::ScratchTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(PcapFile, EveryRecordIsReadOnOneThreadAndInSlices) {
  const FileCase& c = GetParam();
  std::vector<Record> records = mix(c.bytes, c.seed);
  if (c.left) {
    ASSERT_NO_FATAL_FAILURE(place_longest(records, kFirstFill - *c.left, c.last));
  }
  const std::string bytes = capture(records);
  if (c.left && c.last) {
    ASSERT_EQ(bytes.size(), kFirstFill - *c.left + kLongest);
  }
  const std::string path = write("c.pcap", bytes);

  std::vector<std::string> want;
  for (size_t i = 0; i < records.size(); ++i) {
    std::vector<uint8_t> data;
    for (size_t k = 0; k < records[i].len; ++k) data.push_back(byte_of(i, k));
    want.push_back(shown(uint64_t{seconds_of(i)} * 1'000'000 + micros_of(i), records[i].id,
                         records[i].fd, data));
  }
  const ReadOptions routes[] = {{.threads = 1}, {.threads = 4, .parallel_from = 0, .slice = 4096}};
  for (const ReadOptions& route : routes) {
    SCOPED_TRACE(route.threads == 1 ? "on one thread" : "in slices");
    auto log = import_file(path, {}, route);
    ASSERT_THAT(log, Succeeds());
    std::vector<std::string> got;
    for (const Frame& f : log->frames)
      got.push_back(shown(f.original().value_or(UINT64_MAX), f.key.id, f.fd, f.data.span()));
    EXPECT_TRUE(kv::test::same_elements(got, want));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Captures, PcapFile,
    ::testing::Values(
        FileCase{"well within the first fill", 60'000, 1, std::nullopt},
        FileCase{"a little over the first fill", 66'000, 2, std::nullopt},
        FileCase{"twice the buffer", 131'000, 3, std::nullopt},
        FileCase{"some 400 KB", 400'000, 4, std::nullopt},
        FileCase{"some 400 KB of another mix", 400'000, 5, std::nullopt},
        FileCase{"a longest record at the first fill's end", 100'000, 6, 0},
        FileCase{"a longest record with its head alone in the first fill", 100'000, 7, 16},
        FileCase{"a longest record one byte short in the first fill", 100'000, 8, kLongest - 1},
        FileCase{"a longest record whole in the first fill", 100'000, 9, kLongest},
        FileCase{"a longest record with a byte to spare in the first fill", 100'000, 10,
                 kLongest + 1},
        FileCase{"a longest record one byte short, in 400 KB", 400'000, 11, kLongest - 1},
        FileCase{"a capture that ends with a longest record at the first fill's end", 100'000, 12,
                 kLongest, true},
        FileCase{"a capture that ends one byte over the first fill", 100'000, 13, kLongest - 1,
                 true}),
    kv::test::NameFromWhat{});

}  // namespace
}  // namespace kv::formats
