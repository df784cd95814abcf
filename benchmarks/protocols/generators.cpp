#include "generators.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <queue>
#include <vector>

#include "protocols/lin/ldf_reader.h"

namespace kv::benchmarks {

namespace {

// One frame due at a time; streams yield them in time order and are merged by time.
struct Timed {
  uint64_t us = 0;
  Frame frame;
};

Frame frame_of(const Key& key, std::initializer_list<uint8_t> bytes, Dir dir = Dir::Rx) {
  Frame f;
  f.key = key;
  f.dir = dir;
  f.data = Payload(bytes);
  f.data.resize(std::max<size_t>(f.data.size(), 8), 0x00);
  return f;
}

Frame frame_of(const Key& key, const std::array<uint8_t, 8>& bytes, Dir dir = Dir::Rx) {
  Frame f;
  f.key = key;
  f.dir = dir;
  f.data = Payload(std::span<const uint8_t>(bytes));
  return f;
}

// The UDS exchanges, one every 20 ms: 60 % single-frame answers, 30 % multi-frame answers of
// 26 bytes with our flow control, 10 % a response-pending answer before the final one.
void uds_frames(std::vector<Timed>& out, size_t& rows) {
  for (size_t k = 0; k < kExchanges; ++k) {
    const uint64_t t = 1'000 + k * 20'000;
    const uint8_t did = static_cast<uint8_t>(k);
    out.push_back({t, frame_of(kTester, {0x03, 0x22, 0xF1, did}, Dir::Tx)});
    rows += 2;
    switch (k % 10) {
      case 0:
        out.push_back({t + 5'000, frame_of(kEcu, {0x03, 0x7F, 0x22, 0x78})});
        out.push_back({t + 15'000, frame_of(kEcu, {0x07, 0x62, 0xF1, did, 1, 2, 3, 4})});
        rows += 1;
        break;
      case 1:
      case 2:
      case 3:
        out.push_back({t + 5'000, frame_of(kEcu, {0x10, 26, 0x62, 0xF1, did, 1, 2, 3})});
        out.push_back({t + 6'000, frame_of(kTester, {0x30, 0x00, 0x00}, Dir::Tx)});
        for (uint8_t n = 1; n <= 3; ++n)
          out.push_back({t + 6'000 + n * 1'000u,
                         frame_of(kEcu, {static_cast<uint8_t>(0x20 | n), n, n, n, n, n, n, n})});
        break;
      default:
        out.push_back({t + 5'000, frame_of(kEcu, {0x07, 0x62, 0xF1, did, 0x41, 0x42, 0x43, 0x44})});
    }
  }
}

// J1939 on channel 2: BAM sessions of 20 bytes (4 frames over 150 ms, one source never running
// two at once), address claims of 16 nodes with a conflict now and then, and single frames,
// until exactly kJ1939Frames frames.
void j1939_frames(std::vector<Timed>& out) {
  const Key bam_cm{2, 0x18ECFF00, true};
  const Key bam_dt{2, 0x18EBFF00, true};
  size_t made = 0;
  uint64_t t = 2'000;
  for (size_t k = 0; made < kJ1939Frames; ++k, t += 12'000) {
    const uint8_t source = static_cast<uint8_t>(0x10 + k % 16);
    switch (k % 4) {
      case 0: {
        if (made + 4 > kJ1939Frames) break;
        Key cm = bam_cm;
        cm.id |= source;
        Key dt = bam_dt;
        dt.id |= source;
        out.push_back({t, frame_of(cm, {0x20, 20, 0, 3, 0xFF, 0xF1, 0xFE, 0x00})});
        for (uint8_t n = 1; n <= 3; ++n)
          out.push_back({t + n * 50'000u, frame_of(dt, {n, 1, 2, 3, 4, 5, 6, 7})});
        made += 4;
        break;
      }
      case 1: {
        // A higher NAME every 7th claim of an address conflicts with the stored one.
        const uint64_t name = 0x8000000000000000ull | (k % 7 == 1 ? 0xFFFF : source);
        std::array<uint8_t, 8> bytes{};
        for (int i = 0; i < 8; ++i)
          bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(name >> (8 * i));
        out.push_back({t, frame_of(Key{2, 0x18EEFF00u | source, true}, bytes)});
        ++made;
        break;
      }
      default:
        out.push_back({t, frame_of(Key{2, 0x0CF00400u | source, true}, {1, 2, 3, 4, 5, 6, 7, 8})});
        ++made;
    }
  }
}

}  // namespace

TrafficLog traffic_log() {
  std::vector<Timed> protocol;
  size_t rows = 0;
  uds_frames(protocol, rows);
  j1939_frames(protocol);
  std::stable_sort(protocol.begin(), protocol.end(),
                   [](const Timed& a, const Timed& b) { return a.us < b.us; });
  // Standard traffic fills the rest, evenly between the protocol frames.
  const size_t filler = kLogFrames - protocol.size();
  const uint64_t end_us = protocol.back().us + 1'000;
  TrafficLog out;
  out.diagnostic_rows = rows;
  out.log.name = "protocols.asc";
  out.log.frames.reserve(kLogFrames);
  size_t p = 0;
  for (size_t i = 0; i < filler; ++i) {
    const uint64_t us = end_us * i / filler;
    while (p < protocol.size() && protocol[p].us <= us) {
      protocol[p].frame.us = protocol[p].us;
      formats::push_frame(out.log, std::move(protocol[p].frame));
      ++p;
    }
    Frame f = frame_of(Key{1, static_cast<uint32_t>(0x100 + i % 32), false},
                       {static_cast<uint8_t>(i), 0, 0, 0, 0, 0, 0, 0});
    f.us = us;
    formats::push_frame(out.log, std::move(f));
  }
  for (; p < protocol.size(); ++p) {
    protocol[p].frame.us = protocol[p].us;
    formats::push_frame(out.log, std::move(protocol[p].frame));
  }
  return out;
}

namespace {

std::string pad_to_limit(std::string text) {
  if (text.size() < lin::kMaxLdfBytes) text.append(lin::kMaxLdfBytes - text.size(), '\n');
  return text;
}

constexpr const char* kSmallHead =
    "LIN_description_file;\n"
    "LIN_protocol_version = \"2.1\";\n"
    "LIN_language_version = \"2.1\";\n"
    "LIN_speed = 19.2 kbps;\n";

}  // namespace

std::string large_ldf() {
  std::string out = kSmallHead;
  out += "Nodes {\n  Master: Body, 5 ms, 0.1 ms;\n  Slaves: Door, Seat, Roof;\n}\n";
  // 64 frames of 64 one-bit signals each, then unplaced signals up to the size.
  std::string signals = "Signals {\n";
  std::string frames = "Frames {\n";
  for (int f = 0; f < 64; ++f) {
    frames += fmt::format("  Frame_{:02}: {}, Body, 8 {{\n", f, f);
    for (int b = 0; b < 64; ++b) {
      signals += fmt::format("  Bit_{:02}_{:02}: 1, {}, Body, Door, Seat, Roof;\n", f, b, b % 2);
      frames += fmt::format("    Bit_{:02}_{:02}, {};\n", f, b, b);
    }
    frames += "  }\n";
  }
  frames += "}\n";
  std::string tables = "Schedule_tables {\n";
  for (int t = 0; t < 2; ++t) {
    tables += fmt::format("  Table_{} {{\n", t);
    for (int s = 0; s < 9'000; ++s) tables += fmt::format("    Frame_{:02} delay 10 ms;\n", s % 64);
    tables += "  }\n";
  }
  tables += "}\n";
  const size_t others = out.size() + frames.size() + tables.size() + 2;  // 2: "}\n"
  for (int n = 0;; ++n) {
    const std::string spare = fmt::format("  Spare_{:06}: 16, {}, Door, Body;\n", n, n % 65536);
    if (others + signals.size() + spare.size() > lin::kMaxLdfBytes) break;
    signals += spare;
  }
  signals += "}\n";
  out += signals + frames + tables;
  return pad_to_limit(std::move(out));
}

std::string commented_ldf() {
  const std::string small = std::string(kSmallHead) +
                            "Nodes { Master: Body, 5 ms, 0.1 ms; Slaves: Door; }\n"
                            "Signals { Lock: 8, 0, Body, Door; }\n"
                            "Frames { Cmd: 0x10, Body, 1 { Lock, 0; } }\n"
                            "Schedule_tables { Run { Cmd delay 10 ms; } }\n";
  // Statements inside the comment that would change the model if the comment stayed.
  const std::string line =
      "Nodes { Master: Ghost, 1 ms; Slaves: ; } LIN_speed = 1 kbps; * / ** //\n";
  std::string out = "/*\n";
  while (out.size() + line.size() + 3 + small.size() <= lin::kMaxLdfBytes) out += line;
  out.append(lin::kMaxLdfBytes - 3 - small.size() - out.size(), ' ');
  out += "*/\n" + small;
  return out;
}

std::string ten_slot_ldf() {
  std::string out = std::string(kSmallHead) +
                    "Nodes { Master: Body, 5 ms, 0.1 ms; Slaves: Door; }\n"
                    "Signals { Lock: 8, 165, Body, Door; Pos: 16, 4660, Door, Body; }\n"
                    "Frames { Cmd: 0x10, Body, 2 { Lock, 0; } State: 0x22, Door, 4 { Pos, 8; } }\n"
                    "Schedule_tables { Run {";
  for (int s = 0; s < 10; ++s) out += s % 2 ? " State delay 7.5 ms;" : " Cmd delay 5 ms;";
  out += " } }\n";
  return out;
}

}  // namespace kv::benchmarks
