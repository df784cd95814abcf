// Reading a source in slices on many threads gives the very log, or the very first failure with
// its line, that reading it in one piece on one thread gives. The files are made here: random
// mixes of every line kind of each text format, with failures placed among them, LF or CR LF,
// with or without a final line break; each is read in one piece and then in slices of several
// sizes, down to slices smaller than a line, so that slice edges fall next to every line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "blf_objects.h"
#include "core/bytes.h"
#include "formats/asc.h"
#include "formats/base64.h"
#include "formats/formats.h"
#include "formats/line_reader.h"
#include "helpers.h"
#include "records/hex.h"
#include "support/case_name.h"
#include "support/scratch.h"

namespace kv::formats {
namespace {

using test::FailsWith;

// The error text of a result, empty on success: the two reads must fail alike.
template <class T> std::string error_text(const Result<T>& r) {
  return r ? std::string() : r.error().joined();
}

// ---- Comparing two outcomes whole ----

std::string show(const Frame& f) {
  return fmt::format(
      "ch {} id {:X}{} us {} orig {} dir {} fd {} brs {} err {} remote {} [{}] src {}",
      f.key.channel, f.key.id, f.key.extended ? "x" : "", f.us,
      f.original() ? std::to_string(*f.original()) : "-", dir_name(f.dir), f.fd, f.brs, f.error,
      f.remote() ? std::to_string(*f.remote()) : "-", hex_bytes(f.data.span()), f.source.view());
}

// Empty when both outcomes are the same, else the first difference.
std::string difference(const Result<Log>& one, const Result<Log>& sliced) {
  if (!one || !sliced) {
    if (error_text(one) == error_text(sliced)) return "";
    return "one piece: " + error_text(one) + "\nin slices: " + error_text(sliced);
  }
  const Log& a = *one;
  const Log& b = *sliced;
  for (size_t i = 0; i < std::min(a.frames.size(), b.frames.size()); ++i)
    if (!(a.frames[i] == b.frames[i]))
      return fmt::format("frame {}:\n  one piece {}\n  in slices {}", i, show(a.frames[i]),
                         show(b.frames[i]));
  if (a.frames.size() != b.frames.size())
    return fmt::format("{} frames in one piece, {} in slices", a.frames.size(), b.frames.size());
  if (a.events != b.events)
    return fmt::format("{} marks against {}, or other marks", a.events.size(), b.events.size());
  if (a.index != b.index) return "the index differs";
  if (a.latest_us != b.latest_us || a.out_of_order != b.out_of_order)
    return fmt::format("latest {} / {}, out of order {} / {}", a.latest_us, b.latest_us,
                       a.out_of_order, b.out_of_order);
  if (a.name != b.name) return "the name differs";
  return "";
}

ReadOptions one_piece() { return ReadOptions{.threads = 1}; }
ReadOptions slices_of(size_t bytes, size_t threads = 4) {
  return ReadOptions{.threads = threads, .parallel_from = 0, .slice = bytes};
}

// ---- Making files ----

// A file under construction: lines with the chosen line end, a failure placed at a chosen line.
struct Lines {
  std::mt19937 rng;
  std::vector<std::string> lines;

  explicit Lines(uint32_t seed) : rng(seed) {}
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  bool chance(uint32_t percent) { return pick(100) < percent; }
  void add(std::string l) { lines.push_back(std::move(l)); }
  std::string hex_run(size_t n, const char* sep) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      if (i) s += sep;
      s += fmt::format("{:02X}", pick(256));
    }
    return s;
  }
  // Surroundings that cleaning removes: byte order marks and white space at either end.
  std::string dress(std::string l) {
    if (chance(6)) l = " \t" + l;
    if (chance(4)) l = "\xEF\xBB\xBF" + l;
    if (chance(6)) l += "  ";
    return l;
  }
  std::string text(bool crlf, bool final_break) const {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      out += lines[i];
      if (i + 1 < lines.size() || final_break) out += crlf ? "\r\n" : "\n";
    }
    return out;
  }
};

std::string seconds(uint64_t us) { return fmt::format("{}.{:06}", us / 1'000'000, us % 1'000'000); }

constexpr size_t kFdLengths[] = {0, 1, 5, 8, 12, 16, 20, 24, 32, 48, 64};

// The ASC dialect, other tools' ASC and candump lines mixed: every line kind of the text path.
void asc_mix(Lines& f, size_t count, bool candump_stamps) {
  if (f.chance(70)) {
    f.add("date Thu Dec 31 01:49:19.563 PM 2026");
    f.add("base hex  timestamps absolute");
    f.add(f.chance(50) ? "internal events logged" : "no internal events logged");
    f.add("Begin Triggerblock Thu Jan 01 12:00:01.0 AM 1970");
    f.add(" 0.000000 Start of measurement");
  }
  uint64_t t = f.pick(1000);
  uint64_t stamp = 1'700'000'000'000'000ull + f.pick(1'000'000);
  for (size_t i = 0; i < count; ++i) {
    t += f.pick(3000);
    if (f.chance(3)) t -= std::min<uint64_t>(t, f.pick(20000));  // times may go back
    const uint16_t ch = static_cast<uint16_t>(1 + f.pick(3));
    const bool ext = f.chance(20);
    const std::string id =
        fmt::format("{:X}{}", ext ? 0x18000000 + f.pick(0xFFFFFF) : f.pick(0x800), ext ? "x" : "");
    const char* dir = f.chance(50) ? "Rx" : "Tx";
    switch (f.pick(18)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        size_t n = f.pick(9);
        f.add(f.dress(
            fmt::format("{} {} {} {} d {} {}", seconds(t), ch, id, dir, n, f.hex_run(n, " "))));
        break;
      }
      case 4:
        f.add(f.dress(fmt::format("{} {} {} {} {} {}", seconds(t), ch, id, dir,
                                  f.chance(50) ? "r" : "R", f.pick(9))));
        break;
      case 5: {
        size_t n = kFdLengths[f.pick(std::size(kFdLengths))];
        uint8_t dlc = *dlc_from_len(n);
        std::string name = f.chance(30) ? " Engine_Data" : "";
        f.add(f.dress(fmt::format("{} CANFD {} {} {}{} {} 0 {:X} {} {}", seconds(t), ch, dir, id,
                                  name, f.pick(2), dlc, n, f.hex_run(n, " "))));
        break;
      }
      case 6:
        f.add(f.dress(f.chance(50)
                          ? fmt::format("{} {} ErrorFrame", seconds(t), ch)
                          : fmt::format("{} CANFD {} {} ErrorFrame", seconds(t), ch, dir)));
        break;
      case 7: {  // an error note, maybe a mark between, and its error frame
        std::string record =
            fmt::format(R"([{{"channel":{},"id":{},"extended":{}}},"{}",{},false,[{}]])", ch,
                        f.pick(0x7FF), "false", dir, "false", f.pick(256));
        f.add("// KV_ERROR " + base64_encode(record));
        if (f.chance(30)) f.add(fmt::format("// KV {} -1 {}", t, base64_encode("between")));
        f.add(fmt::format("{} {} ErrorFrame", seconds(t), ch));
        break;
      }
      case 8: {  // a frame note, maybe a comment between, and its frame
        int64_t original = f.chance(20) ? -1 : static_cast<int64_t>(t + f.pick(100));
        std::string src =
            f.chance(50) ? " " + base64_encode(fmt::format("other{}.asc", f.pick(3))) : "";
        f.add(fmt::format("// KV_FRAME {}{}", original, src));
        if (f.chance(30)) f.add("// a comment between");
        f.add(fmt::format("{} {} {} {} d 1 {}", seconds(t), ch, id, dir, f.hex_run(1, " ")));
        break;
      }
      case 9: {
        std::string tail = f.chance(50) ? fmt::format(" {} {}", t + 5, f.pick(i + 1)) : "";
        f.add(fmt::format("// KV {} {} {}{}", t, f.chance(50) ? -1 : static_cast<int64_t>(t + 10),
                          base64_encode(fmt::format("标记{}", i)), tail));
        break;
      }
      case 10:
      case 11: {
        // Error frames (the identifier word with bit 29) take the latest time as others do.
        const bool error = f.chance(10);
        std::string cid = error ? fmt::format("{:08X}", 0x20000000 + f.pick(0x400))
                                : fmt::format("{:03X}", f.pick(0x800));
        std::string payload = error          ? f.hex_run(f.pick(9), "")
                              : f.chance(20) ? fmt::format("R{}", f.pick(9))
                              : f.chance(20) ? fmt::format("#{}{}", f.pick(2), f.hex_run(12, ""))
                                             : f.hex_run(f.pick(9), "");
        std::string head;
        if (candump_stamps && f.chance(80)) {
          stamp += f.pick(5000);
          head = fmt::format("({}.{:06}) ", stamp / 1'000'000, stamp % 1'000'000);
        }
        f.add(f.dress(
            fmt::format("{}{}can{} {}#{}", head, f.chance(50) ? "v" : "", ch - 1, cid, payload)));
        break;
      }
      case 12: f.add(f.chance(50) ? "" : "   "); break;
      case 13: f.add(f.chance(50) ? "// comment " + std::to_string(i) : "End TriggerBlock"); break;
      case 14: {  // event lines of other loggers, skipped and counted
        const std::string forms[] = {
            fmt::format("{} CAN {} Status:chip status error active", seconds(t), ch),
            fmt::format("{} {}  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%", seconds(t), ch),
            fmt::format("{} {}  J1939TP FEE3p 6 0 0 - Rx d 9 {}", seconds(t), ch,
                        f.hex_run(9, " ")),
            fmt::format("{} SV: 1 0 1 ::Engine::Speed = {}", seconds(t), f.pick(5000))};
        f.add(f.dress(forms[f.pick(4)]));
        break;
      }
      case 15:
        f.add(fmt::format("DROPCOUNT: dropped {} CAN frames on 'can{}' socket (total drops {})",
                          1 + f.pick(9), ch - 1, 10 + f.pick(100)));
        break;
      default: {
        size_t n = 8;
        f.add(fmt::format("{} {} {} {} d {} {}", seconds(t), ch, id, dir, n, f.hex_run(n, " ")));
      }
    }
  }
}

// candump logs alone: stamps, or none, classic, remote and CAN FD payloads.
void candump(Lines& f, size_t count, bool stamped) {
  uint64_t stamp = 1'700'000'000'000'000ull;
  for (size_t i = 0; i < count; ++i) {
    stamp += f.pick(400);
    std::string head =
        stamped ? fmt::format("({}.{:06}) ", stamp / 1'000'000, stamp % 1'000'000) : "";
    std::string payload = f.chance(10)   ? "R"
                          : f.chance(15) ? fmt::format("#{:X}{}", f.pick(16), f.hex_run(64, ""))
                                         : f.hex_run(f.pick(9), "");
    std::string id = f.chance(20) ? fmt::format("{:08X}", f.pick(0x1FFFFFFF))
                                  : fmt::format("{:03X}", f.pick(0x800));
    if (f.chance(5)) {
      id = fmt::format("{:08X}", 0x20000000 + f.pick(0x400));
      payload = f.hex_run(8, "");
    }
    f.add(fmt::format("{}can{} {}#{}{}", head, f.pick(3), id, payload,
                      f.chance(30)   ? " R"
                      : f.chance(20) ? " T"
                                     : ""));
    if (f.chance(3))  // candump -d: the frames its socket dropped
      f.add(fmt::format("DROPCOUNT: dropped {} CAN frame{} on 'can0' socket (total drops {})",
                        1 + f.pick(3), f.chance(50) ? "s" : "", i));
  }
}

// TRC of one version, with its header, maybe a second column line halfway.
void trc(Lines& f, size_t count, const std::string& version, bool columns_change) {
  f.add(";$FILEVERSION=" + version);
  f.add(";$STARTTIME=45000.5");
  const bool v2 = version.starts_with("2");
  std::vector<std::string> order = {"N", "O", "T", "B", "I", "d", "R", "L", "D"};
  if (v2) f.add(";$COLUMNS=" + fmt::format("{}", fmt::join(order, ",")));
  f.add(";   Message Number");
  double ms = 100 + f.pick(1000), first = 0;
  for (size_t i = 0; i < count; ++i) {
    ms += f.pick(500) / 100.0;
    if (i == 0) first = ms;
    if (f.chance(3)) ms = std::max(first, ms - f.pick(300));  // back, not before the first
    if (v2 && columns_change && i == count / 2) {
      order = {"N", "O", "T", "I", "d", "B", "L", "R", "D"};
      f.add(";$COLUMNS=" + fmt::format("{}", fmt::join(order, ",")));
    }
    const std::string id = f.chance(20) ? fmt::format("{:08X}", f.pick(0x1FFFFFFF))
                                        : fmt::format("{:04X}", f.pick(0x800));
    const char* dir = f.chance(50) ? "Rx" : "Tx";
    if (!v2) {
      size_t n = f.pick(9);
      bool rtr = f.chance(10);
      std::string data = rtr ? "RTR" : f.hex_run(n, " ");
      if (version == "1.1")
        f.add(fmt::format("{}) {:.1f} {} {} {} {}", i + 1, ms, dir, id, n, data));
      else if (version == "1.3")
        f.add(
            fmt::format("{}) {:.3f} {} {} {} - {} {}", i + 1, ms, 1 + f.pick(2), dir, id, n, data));
      else f.add(fmt::format("{}) {:.1f} {} {} {}", i + 1, ms, id, n, data));
      continue;
    }
    const char* types[] = {"DT", "FD", "FB", "FE", "BI", "RR", "ER", "ST"};
    std::string type = types[i > 0 && f.chance(10) ? 6 + f.pick(2) : f.pick(6)];
    if (type == "ER" || type == "ST") {  // bus lines: no identifier, a classic length
      std::vector<std::string> cell;
      const size_t n = type == "ER" ? 5 : 4;
      for (const std::string& c : order) {
        if (c == "N") cell.push_back(std::to_string(i + 1));
        else if (c == "O") cell.push_back(fmt::format("{:.3f}", ms));
        else if (c == "T") cell.push_back(type);
        else if (c == "B") cell.push_back(std::to_string(1 + f.pick(2)));
        else if (c == "I" || c == "R") cell.push_back("-");
        else if (c == "d") cell.push_back(dir);
        else if (c == "L") cell.push_back(std::to_string(n));
        else if (c == "D") cell.push_back(f.hex_run(n, " "));
      }
      f.add(f.dress(fmt::format("{}", fmt::join(cell, " "))));
      continue;
    }
    size_t dlc = type == "DT" || type == "RR" ? f.pick(9) : f.pick(16);
    size_t len = type == "RR"   ? 0
                 : type == "DT" ? dlc
                                : static_cast<size_t>(len_from_dlc(static_cast<uint8_t>(dlc)));
    std::vector<std::string> cell;
    for (const std::string& c : order) {
      if (c == "N") cell.push_back(std::to_string(i + 1));
      else if (c == "O") cell.push_back(fmt::format("{:.3f}", ms));
      else if (c == "T") cell.push_back(type);
      else if (c == "B") cell.push_back(std::to_string(1 + f.pick(2)));
      else if (c == "I") cell.push_back(id);
      else if (c == "d") cell.push_back(dir);
      else if (c == "R") cell.push_back("-");
      else if (c == "L") cell.push_back(std::to_string(dlc));
      else if (c == "D") cell.push_back(f.hex_run(len, f.chance(50) ? " " : ""));
    }
    f.add(f.dress(fmt::format("{}", fmt::join(cell, " "))));
  }
}

// BUSMASTER in HEX mode, its times of day running past midnight more than once.
void busmaster(Lines& f, size_t count) {
  f.add("***BUSMASTER Ver 3.2.2***");
  f.add("***PROTOCOL CAN***");
  f.add("***NOTE: PLEASE DO NOT EDIT THIS DOCUMENT***");
  f.add("***[START LOGGING SESSION]***");
  f.add("***HEX***");
  f.add("***SYSTEM MODE***");
  f.add("***<Time><Tx/Rx><Channel><CAN ID><Type><DLC><DataBytes>***");
  uint64_t tod = 20ull * 3600 * 10'000 + f.pick(1000);  // in tenths of a millisecond
  const uint64_t first = tod;
  for (size_t i = 0; i < count; ++i) {
    tod += f.pick(18'000'000);  // up to half an hour: 300 lines pass several midnights
    if (f.chance(4)) tod = std::max(first, tod - std::min<uint64_t>(tod, f.pick(10'000)));
    uint64_t d = tod % (24ull * 3600 * 10'000);
    std::string time = fmt::format("{}:{}:{}:{:04}", d / 36'000'000, d / 600'000 % 60,
                                   d / 10'000 % 60, d % 10'000);
    const char* types[] = {"s", "x", "sr", "XR", "S"};
    std::string type = types[f.pick(5)];
    size_t n = f.pick(9);
    std::string data = type.back() == 'r' || type.back() == 'R' ? "" : f.hex_run(n, " ");
    f.add(fmt::format("{} {} {} 0x{:X} {} {} {}", time, f.chance(50) ? "Rx" : "Tx", 1 + f.pick(2),
                      f.pick(0x7FF), type, n, data));
  }
}

// ---- Failures placed in a file ----

enum class Fault {
  None,
  BadLine,           // a frame line the rules refuse
  NoteMismatch,      // an error note that meets a data frame
  EarlyStamp,        // a candump stamp before the capture start
  RelativeBase,      // a header the text path refuses, as a whole-file failure would be
  BadUtf8,           // a line that is not UTF-8
  TooLong,           // a line longer than the cap
  NoFrames,          // only lines that carry no frame
  TrcEarly,          // a TRC or BUSMASTER frame before the first frame's time
  TrcBadType,        // a TRC 2.x message type that is refused
  TrcBadVersion,     // a version line with an unknown version
  BusmasterBadType,  // a BUSMASTER frame type that is refused
};

void place(Lines& f, Fault fault, size_t at) {
  at = std::min(at, f.lines.size());
  auto put = [&](std::vector<std::string> lines) {
    f.lines.insert(f.lines.begin() + static_cast<long>(at), lines.begin(), lines.end());
  };
  switch (fault) {
    case Fault::None: break;
    case Fault::BadLine: put({"0.5 1 100 Rx D 1 00"}); break;
    case Fault::NoteMismatch:
      put({"// KV_ERROR " +
               base64_encode(R"([{"channel":1,"id":5,"extended":false},"Rx",false,false,[]])"),
           "// KV 1 -1", "0.7 1 123 Rx d 1 00"});
      break;
    case Fault::EarlyStamp: put({"(20.000000) can0 123#11", "(10.000000) can0 123#11"}); break;
    case Fault::RelativeBase: put({"base hex  timestamps relative"}); break;
    case Fault::BadUtf8: put({"0.5 1 100 Rx d 1 0\xFF"}); break;
    case Fault::TooLong: put({"// " + std::string(kMaxLine, 'x')}); break;
    case Fault::NoFrames:
      f.lines.assign({"base hex  timestamps absolute", "// KV 0 -1", "", "// nothing"});
      break;
    case Fault::TrcEarly:
      // Earlier than the first frame, less than half a day back for BUSMASTER.
      if (f.lines.front().starts_with("***")) put({"19:00:00:0000 Rx 1 0x100 s 0"});
      else
        put({f.lines[2].starts_with(";$COLUMNS") ? "9 1.000 DT 1 0100 Rx - 0 "
                                                 : "9) 1.0 Rx 0100 0"});
      break;
    case Fault::TrcBadType: put({"9 5000.000 EV 1 0100 Rx - 0"}); break;
    case Fault::TrcBadVersion: put({";$FILEVERSION=1.2"}); break;
    case Fault::BusmasterBadType: put({"21:00:00:0000 Rx 1 0x100 E 0"}); break;
  }
}

// ---- The cases ----

struct Case {
  std::string what;
  std::string name;  // the log's name, which picks the format with the first bytes
  std::string text;
  std::vector<size_t> slices = {19, 64, 333, 4096};
};

Case make(std::string what, std::string name, Lines& f, Fault fault, size_t at, bool crlf,
          bool final_break) {
  place(f, fault, at);
  return {std::move(what), std::move(name), f.text(crlf, final_break)};
}

std::vector<Case> cases() {
  std::vector<Case> out;
  struct Ending {
    const char* what;
    bool crlf, final_break;
  };
  const Ending endings[] = {{"lf", false, true},
                            {"crlf", true, true},
                            {"lf no final break", false, false},
                            {"crlf no final break", true, false}};
  uint32_t seed = 1;
  for (const Ending& e : endings) {
    for (bool stamps : {false, true}) {
      Lines f(seed++);
      asc_mix(f, 300, stamps);
      out.push_back(
          make(fmt::format("asc mix {} {}", stamps ? "candump stamps" : "no stamps", e.what),
               "mix.asc", f, Fault::None, 0, e.crlf, e.final_break));
    }
    Lines d(seed++), u(seed++);
    candump(d, 300, true);
    candump(u, 300, false);
    out.push_back(make(fmt::format("candump stamped {}", e.what), "dump.log", d, Fault::None, 0,
                       e.crlf, e.final_break));
    out.push_back(make(fmt::format("candump without stamps {}", e.what), "dump.log", u, Fault::None,
                       0, e.crlf, e.final_break));
    for (const char* v : {"1.0", "1.1", "1.3", "2.0", "2.1"}) {
      Lines t(seed++);
      trc(t, 300, v, std::string(v) == "2.1");
      out.push_back(make(fmt::format("trc {} {}", v, e.what), "trace.trc", t, Fault::None, 0,
                         e.crlf, e.final_break));
    }
    Lines b(seed++);
    busmaster(b, 300);
    out.push_back(make(fmt::format("busmaster past midnight {}", e.what), "bus.log", b, Fault::None,
                       0, e.crlf, e.final_break));
  }
  // Failures early, in the middle and near the end: with slices down to 19 bytes every line
  // stands beside an edge.
  struct Placed {
    const char* what;
    Fault fault;
  };
  const Placed asc_faults[] = {{"bad frame line", Fault::BadLine},
                               {"error note meets a data frame", Fault::NoteMismatch},
                               {"stamp before the capture start", Fault::EarlyStamp},
                               {"relative time base", Fault::RelativeBase},
                               {"line not utf 8", Fault::BadUtf8},
                               {"no frames", Fault::NoFrames}};
  for (const Placed& p : asc_faults)
    for (size_t at : {size_t{3}, size_t{150}, size_t{296}}) {
      Lines f(seed++);
      asc_mix(f, 300, true);
      out.push_back(make(fmt::format("asc {} at line {}", p.what, at), "fault.asc", f, p.fault, at,
                         at == 150, true));
    }
  const Placed trc_faults[] = {{"frame before the first", Fault::TrcEarly},
                               {"refused type", Fault::TrcBadType},
                               {"unknown version", Fault::TrcBadVersion}};
  for (const Placed& p : trc_faults)
    for (size_t at : {size_t{6}, size_t{160}}) {
      Lines t(seed++);
      trc(t, 300, "2.1", true);
      out.push_back(make(fmt::format("trc {} at line {}", p.what, at), "fault.trc", t, p.fault, at,
                         false, true));
    }
  for (size_t at : {size_t{9}, size_t{200}}) {
    Lines t(seed++);
    trc(t, 300, "1.1", false);
    out.push_back(make(fmt::format("trc 1.1 frame before the first at line {}", at), "fault.trc", t,
                       Fault::TrcEarly, at, true, false));
  }
  {
    Lines b(seed++), c(seed++);
    busmaster(b, 300);
    busmaster(c, 300);
    out.push_back(
        make("busmaster frame before the first", "fault.log", b, Fault::TrcEarly, 9, false, true));
    out.push_back(make("busmaster refused type late", "fault.log", c, Fault::BusmasterBadType, 200,
                       true, true));
  }
  for (size_t at : {size_t{0}, size_t{100}}) {
    Lines f(seed++);
    asc_mix(f, 200, false);
    Case c = make(fmt::format("asc line over the cap at line {}", at), "long.asc", f,
                  Fault::TooLong, at, false, true);
    c.slices = {4096, 300'000};
    out.push_back(std::move(c));
    Lines t(seed++);
    trc(t, 200, "1.1", false);
    Case d = make(fmt::format("trc line over the cap at line {}", at), "long.trc", t,
                  Fault::TooLong, at + 4, false, true);
    d.slices = {4096, 300'000};
    out.push_back(std::move(d));
  }
  // A line of exactly the cap, its line feed included, is read.
  {
    Lines f(seed++);
    asc_mix(f, 100, false);
    f.lines.insert(f.lines.begin() + 50, "// " + std::string(kMaxLine - 4, 'y'));
    Case c{"asc line of exactly the cap", "cap.asc", f.text(false, true), {4096, 300'000}};
    out.push_back(std::move(c));
  }
  // The version changes part-way, either way: later lines follow the later version's rules.
  {
    Lines t(seed++);
    trc(t, 150, "1.1", false);
    t.add(";$FILEVERSION=2.1");
    t.add(";$COLUMNS=N,O,T,B,I,d,R,L,D");
    for (size_t i = 0; i < 150; ++i)
      t.add(fmt::format("{} {:.3f} DT {} {:04X} {} - 8 {}", 151 + i, 5000.0 + i, 1 + t.pick(2),
                        t.pick(0x800), t.chance(50) ? "Rx" : "Tx", t.hex_run(8, " ")));
    out.push_back(make("trc version 1.1 then 2.1", "trace.trc", t, Fault::None, 0, false, true));
    Lines u(seed++);
    trc(u, 150, "2.1", false);
    u.add(";$FILEVERSION=1.1");
    for (size_t i = 0; i < 150; ++i)
      u.add(fmt::format("{}) {:.1f} {} {:04X} 2 {}", 151 + i, 5000.0 + i,
                        u.chance(50) ? "Rx" : "Tx", u.pick(0x800), u.hex_run(2, " ")));
    out.push_back(make("trc version 2.1 then 1.1", "trace.trc", u, Fault::None, 0, true, false));
  }
  return out;
}

class SlicedRead : public ::testing::TestWithParam<Case> {};

TEST_P(SlicedRead, GivesWhatOnePieceGives) {
  const Case& c = GetParam();
  const Result<Log> whole = import_bytes(c.text, c.name, {}, one_piece());
  for (size_t slice : c.slices)
    for (size_t threads : {size_t{2}, size_t{8}}) {
      const Result<Log> sliced = import_bytes(c.text, c.name, {}, slices_of(slice, threads));
      EXPECT_EQ(difference(whole, sliced), "")
          << "slices of " << slice << " bytes on " << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SlicedRead, ::testing::ValuesIn(cases()), kv::test::NameFromWhat{});

// Faults must really be met: a case table whose failures all read as success would prove little.
TEST(SlicedReadCases, FaultyFilesFailAndTheOthersRead) {
  for (const Case& c : cases()) {
    const bool faulty =
        c.name.starts_with("fault") || c.what.find("over the cap") != std::string::npos;
    const auto r = import_bytes(c.text, c.name, {}, one_piece());
    EXPECT_EQ(!r.has_value(), faulty) << c.what << ": " << error_text(r);
  }
}

// A nominal edge between the CR and the LF of a line end cuts nothing.
TEST(SlicedRead, EdgesBetweenCrAndLf) {
  Lines f(99);
  asc_mix(f, 60, true);
  const std::string text = f.text(true, true);
  const Result<Log> whole = import_bytes(text, "crlf.asc", {}, one_piece());
  ASSERT_TRUE(whole) << error_text(whole);
  size_t tried = 0;
  for (size_t p = text.find('\n'); p != std::string::npos && tried < 40;
       p = text.find('\n', p + 1), ++tried) {
    ASSERT_EQ(text[p - 1], '\r');
    EXPECT_EQ(difference(whole, import_bytes(text, "crlf.asc", {}, slices_of(p))), "")
        << "edge at " << p;
  }
}

// Files are read in slices from the disk as blocks are from memory.
TEST(SlicedRead, FilesReadAsBlocks) {
  kv::test::ScratchDir scratch;
  for (const Case& c : cases()) {
    if (c.what.find("over the cap") != std::string::npos) continue;
    const std::string path = scratch.write(c.name, c.text);
    const Result<Log> block = import_bytes(c.text, path, {}, one_piece());
    EXPECT_EQ(difference(block, import_file(path, {}, slices_of(97, 4))), "") << c.what;
  }
}

// Progress rises and never passes the total; a stop ends the read with the cancel text.
TEST(SlicedRead, ProgressRisesAndCancelStops) {
  Lines f(7);
  asc_mix(f, 3000, true);
  const std::string text = f.text(false, true);
  test::ProgressLog calls;
  ASSERT_TRUE(import_bytes(text, "p.asc", calls.fn(), slices_of(2048)));
  ASSERT_GT(calls.calls.size(), 10u);
  EXPECT_EQ(calls.calls.front().done, 0u);
  for (size_t i = 1; i < calls.calls.size(); ++i) {
    EXPECT_GE(calls.calls[i].done, calls.calls[i - 1].done);
    EXPECT_GE(calls.calls[i].frames, calls.calls[i - 1].frames);
    EXPECT_LE(calls.calls[i].done, calls.calls[i].total);
  }
  EXPECT_EQ(calls.calls.back().done, text.size());
  for (size_t stop : {size_t{0}, size_t{1}, size_t{5}}) {
    test::ProgressLog stopping;
    stopping.stop_at = stop;
    EXPECT_THAT(import_bytes(text, "p.asc", stopping.fn(), slices_of(2048)),
                FailsWith("已取消导入"));
    EXPECT_EQ(stopping.calls.size(), stop + 1);
  }
}

// The lines skipped beside the frames are told in one note each, with the counts of the whole
// file, however it is cut: in slices, or handed over in pieces.
TEST(SlicedRead, SkippedLinesAreToldOnceWhateverTheCuts) {
  Lines f(12);
  uint64_t events = 0, dropped = 0;
  for (uint64_t i = 0; i < 3000; ++i) {
    f.add(fmt::format("{} 1 100 Rx d 1 {:02X}", seconds(i * 1000), i % 256));
    if (i % 7 == 0) {
      f.add(fmt::format("{} 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%", seconds(i * 1000)));
      ++events;
    }
    if (i % 11 == 0) {
      f.add(fmt::format("DROPCOUNT: dropped {} CAN frames on 'can0' socket (total drops {})",
                        i % 5 + 1, dropped + i % 5 + 1));
      dropped += i % 5 + 1;
    }
  }
  const std::string text = f.text(false, true);
  const std::vector<Mark> notes = {new_mark(fmt::format("ASC · 已跳过 {} 个事件行", events), 0),
                                   new_mark(fmt::format("candump 报告丢失 {} 帧", dropped), 0)};
  const Result<Log> whole = import_bytes(text, "n.asc", {}, one_piece());
  ASSERT_TRUE(whole) << error_text(whole);
  EXPECT_EQ(whole->events, notes);
  for (size_t slice : {64, 333, 4096})
    for (size_t threads : {2, 8}) {
      const Result<Log> sliced = import_bytes(text, "n.asc", {}, slices_of(slice, threads));
      ASSERT_TRUE(sliced) << error_text(sliced);
      EXPECT_EQ(sliced->events, notes) << slice << " " << threads;
    }
  for (size_t piece : {1, 97, 5000})
    for (const ReadOptions& options : {one_piece(), slices_of(333, 4)}) {
      TextPieceReader reader("n.asc", {}, text.size(), options);
      for (size_t at = 0; at < text.size(); at += piece)
        ASSERT_TRUE(reader.add(std::string_view(text).substr(at, piece)));
      const Result<Log> joined = reader.finish();
      ASSERT_TRUE(joined) << error_text(joined);
      EXPECT_EQ(joined->events, notes) << piece;
      EXPECT_EQ(joined->frames, whole->frames) << piece;
    }
}

// Small sources stay on the calling thread: their progress comes at the one-piece cadence.
TEST(SlicedRead, SmallSourcesAreReadInOnePiece) {
  Lines f(8);
  asc_mix(f, 5000, false);
  const std::string text = f.text(false, true);
  ASSERT_LT(text.size(), ReadOptions{}.parallel_from);
  test::ProgressLog calls;
  ASSERT_TRUE(import_bytes(text, "s.asc", calls.fn()));
  EXPECT_EQ(calls.calls.size(), (f.lines.size() + 4095) / 4096);
}

// ---- BLF ----

// The inner objects of a BLF file as one stream, cut into containers at random places (objects
// run across the edges), stored or compressed, with skipped objects between them.
struct BlfMaker {
  std::mt19937 rng;
  std::string stream;
  std::vector<size_t> starts;  // where each object begins in the stream
  explicit BlfMaker(uint32_t seed) : rng(seed) {}
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  std::string bytes(size_t n) {
    std::string b;
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<char>(pick(256)));
    return b;
  }
  // A header that passes the object checks, hidden in a payload to mislead a guess.
  static std::string fake_header() {
    return test::blf::object(1, std::string(16, '\x01')).substr(0, 16);
  }

  void objects(size_t count, uint64_t& ts) {
    using namespace test::blf;
    for (size_t i = 0; i < count; ++i) {
      starts.push_back(stream.size());
      ts += pick(200'000);
      const uint16_t ch = static_cast<uint16_t>(1 + pick(2));
      const uint32_t id = pick(4) == 0 ? 0x80000000u | pick(0x1FFFFFFF) : pick(0x800);
      const uint8_t flags = static_cast<uint8_t>(pick(2) | (pick(10) == 0 ? 0x80 : 0));
      switch (pick(10)) {
        case 0:
        case 1:
        case 2: {
          uint8_t dlc = static_cast<uint8_t>(pick(9));
          stream += object(pick(5) == 0 ? 86 : 1, can_body(ch, id, dlc, bytes(8), flags), ts, 2);
          break;
        }
        case 3:
          stream += object(1, can_body(ch, id, static_cast<uint8_t>(pick(9)), bytes(8)),
                           ts / 10'000, 1, 2);
          break;
        case 4: {  // CAN FD whose data holds an object header
          uint8_t dlc = static_cast<uint8_t>(9 + pick(7));
          std::string b =
              fd_body(ch, id, dlc, len_from_dlc(dlc), static_cast<uint8_t>(1 + 2 * pick(2)));
          b.replace(20 + pick(40), 16, fake_header());
          stream += object(100, b, ts);
          break;
        }
        case 5: {  // CAN FD, 64-byte form
          uint8_t dlc = static_cast<uint8_t>(pick(16));
          std::string b(40, '\0');
          b[0] = static_cast<char>(ch);
          b[1] = static_cast<char>(dlc);
          b[2] = static_cast<char>(len_from_dlc(dlc));
          b.replace(4, 4, le(id, 4));
          b.replace(12, 4, le((1u << 12) | (pick(2) << 13), 4));
          b[34] = static_cast<char>(pick(2));
          stream += object(101, b + bytes(len_from_dlc(dlc)), ts);
          break;
        }
        case 6: {  // error frame, extended form
          std::string b(32, '\0');
          b.replace(0, 2, le(ch, 2));
          b[10] = static_cast<char>(pick(9));
          b.replace(16, 4, le(pick(0x800), 4));
          stream += object(73, b, ts);
          break;
        }
        case 7:  // an object the reader skips, now and then longer than a container
          stream += object(65, bytes(pick(5) == 0 ? 2500 : pick(40)), ts);
          break;
        default: stream += object(1, can_body(ch, id, 8, bytes(8)), ts);
      }
      stream += std::string(pick(4), '\0');  // padding
    }
  }

  // The file: the stream cut into containers of `min` to `max` payload bytes.
  std::string file(size_t min, size_t max, bool declare = true) {
    using namespace test::blf;
    std::string body;
    for (size_t at = 0; at < stream.size();) {
      size_t n = std::min(stream.size() - at,
                          static_cast<size_t>(min + pick(static_cast<uint32_t>(max - min + 1))));
      body += container(stream.substr(at, n), pick(2) ? 2 : 0);
      at += n;
      if (pick(8) == 0)
        body += object(65, bytes(12), 0) + std::string(pick(4), '\0');  // skipped at the top
    }
    return test::blf::file(body, declare);
  }
};

enum class BlfFault {
  None,
  BadDlc,
  WidePadding,
  BadInnerHeader,
  CutTail,
  WrongSize,
  BadMethod,
  BadZlib,
  CutContainer,
  BadTimeUnit
};

struct BlfCase {
  std::string what;
  std::string bytes;
};

std::vector<BlfCase> blf_cases() {
  using namespace test::blf;
  std::vector<BlfCase> out;
  uint32_t seed = 500;
  auto make = [&](std::string what, BlfFault fault, size_t min, size_t max) {
    BlfMaker m(seed++);
    uint64_t ts = 1'000'000;
    m.objects(200, ts);
    const size_t mid = m.starts[m.starts.size() / 2];
    switch (fault) {
      case BlfFault::BadDlc: m.stream.insert(mid, object(1, can_body(1, 5, 9, ""))); break;
      case BlfFault::WidePadding: {
        BlfMaker rest(seed++);
        rest.objects(50, ts);
        m.stream += std::string(4, '\0') + rest.stream;
        break;
      }
      case BlfFault::BadInnerHeader: {
        std::string bad = object(1, can_body(1, 5, 1, "a"));
        bad[3] = 'X';
        BlfMaker rest(seed++);
        rest.objects(50, ts);
        m.stream += bad + rest.stream;
        break;
      }
      case BlfFault::CutTail: m.stream.resize(m.stream.size() - 5); break;
      case BlfFault::BadTimeUnit:
        m.stream.insert(mid, object(1, can_body(1, 5, 1, "a"), 7, 3));
        break;
      default: break;
    }
    std::string bytes = m.file(min, max, fault != BlfFault::WrongSize);
    if (fault == BlfFault::WrongSize) bytes.replace(16, 8, le(12345, 8));
    // Faults in one container of the middle: its method, or its compressed bytes.
    if (fault == BlfFault::BadMethod || fault == BlfFault::BadZlib) {
      for (size_t at = 144, k = 0; at + 32 <= bytes.size(); ++k) {
        uint32_t size = static_cast<uint32_t>(load_le32(bytes.data() + at + 8));
        bool is_container = load_le32(bytes.data() + at + 12) == 10;
        if (is_container && k > 20 && load_le16(bytes.data() + at + 16) == 2) {
          if (fault == BlfFault::BadMethod) bytes.replace(at + 16, 2, le(3, 2));
          else bytes[at + 32 + size / 2 - 16] ^= 0x55;
          break;
        }
        at += size;
        while (at < bytes.size() && bytes[at] == '\0') ++at;
      }
    }
    if (fault == BlfFault::CutContainer) bytes.resize(bytes.size() * 2 / 3);
    out.push_back({std::move(what), std::move(bytes)});
  };
  make("blf small containers", BlfFault::None, 20, 200);
  make("blf containers of a few objects", BlfFault::None, 100, 1000);
  make("blf large containers", BlfFault::None, 2000, 9000);
  make("blf one object per container at most", BlfFault::None, 8, 60);
  make("blf bad dlc", BlfFault::BadDlc, 50, 400);
  make("blf four padding bytes", BlfFault::WidePadding, 50, 400);
  make("blf bad inner header", BlfFault::BadInnerHeader, 50, 400);
  make("blf last object cut", BlfFault::CutTail, 50, 400);
  make("blf declared size wrong", BlfFault::WrongSize, 50, 400);
  make("blf unknown compression", BlfFault::BadMethod, 50, 400);
  make("blf corrupt zlib stream", BlfFault::BadZlib, 50, 400);
  make("blf file cut inside a container", BlfFault::CutContainer, 50, 400);
  make("blf unknown time unit", BlfFault::BadTimeUnit, 50, 400);
  return out;
}

class SlicedBlf : public ::testing::TestWithParam<BlfCase> {};

TEST_P(SlicedBlf, GivesWhatOnePieceGives) {
  const BlfCase& c = GetParam();
  const Result<Log> whole = import_bytes(c.bytes, "f.blf", {}, one_piece());
  EXPECT_EQ(c.what.find("blf") == 0 && (c.what.find("containers") != std::string::npos ||
                                        c.what.find("per container") != std::string::npos),
            whole.has_value())
      << error_text(whole);
  for (size_t threads : {size_t{2}, size_t{8}})
    EXPECT_EQ(difference(whole, import_bytes(c.bytes, "f.blf", {}, slices_of(64, threads))), "")
        << threads << " threads";
}

INSTANTIATE_TEST_SUITE_P(Files, SlicedBlf, ::testing::ValuesIn(blf_cases()),
                         kv::test::NameFromWhat{});

TEST(SlicedBlf, FilesReadAsBlocks) {
  kv::test::ScratchDir scratch;
  for (const BlfCase& c : blf_cases()) {
    const std::string path = scratch.write("f.blf", c.bytes);
    EXPECT_EQ(difference(import_bytes(c.bytes, path, {}, one_piece()),
                         import_file(path, {}, slices_of(64, 4))),
              "")
        << c.what;
  }
}

TEST(SlicedBlf, ProgressRisesAndCancelStops) {
  BlfMaker m(77);
  uint64_t ts = 0;
  m.objects(3000, ts);
  const std::string bytes = m.file(500, 3000);
  test::ProgressLog calls;
  ASSERT_TRUE(import_bytes(bytes, "p.blf", calls.fn(), slices_of(64)));
  ASSERT_GT(calls.calls.size(), 10u);
  for (size_t i = 1; i < calls.calls.size(); ++i)
    EXPECT_GE(calls.calls[i].done, calls.calls[i - 1].done);
  EXPECT_EQ(calls.calls.back().done, bytes.size());
  for (size_t stop : {size_t{0}, size_t{3}}) {
    test::ProgressLog stopping;
    stopping.stop_at = stop;
    EXPECT_THAT(import_bytes(bytes, "p.blf", stopping.fn(), slices_of(64)),
                FailsWith("p.blf · BLF: 已取消导入"));
  }
}

// ---- PCAP ----

// A capture of random records: padded classic and FD frames as Linux writes them, unpadded ones
// as scapy writes them, remote requests, error frames, extended identifiers, times that now and
// then step back (never before the first).
struct PcapMaker {
  std::mt19937 rng;
  bool little, nanos;
  std::string body;
  std::vector<size_t> starts;  // where each record begins in the body
  uint64_t us = 5'000'000;
  std::optional<uint64_t> first;  // the first record's time: none is ever older
  PcapMaker(uint32_t seed, bool little_endian, bool nanoseconds)
      : rng(seed), little(little_endian), nanos(nanoseconds) {}
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  std::string u32(uint32_t v) const {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[little ? i : 3 - i] = static_cast<char>(v >> (8 * i) & 0xFF);
    return b;
  }
  static std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
  }
  std::string header() const {
    return u32(nanos ? 0xA1B23C4D : 0xA1B2C3D4) + std::string(16, '\0') + u32(227);
  }
  // One record holding `frame`, at `at` microseconds.
  void record(uint64_t at, const std::string& frame) {
    if (!first) first = at;
    const auto us_part = static_cast<uint32_t>(at % 1'000'000);
    const uint32_t frac = nanos ? us_part * 1000 + pick(1000) : us_part;
    const auto n = static_cast<uint32_t>(frame.size());
    starts.push_back(body.size());
    body += u32(static_cast<uint32_t>(at / 1'000'000)) + u32(frac) + u32(n) + u32(n) + frame;
  }
  static std::string head(uint32_t word, uint8_t len, uint8_t flags) {
    return be32(word) + static_cast<char>(len) + static_cast<char>(flags) + std::string(2, '\0');
  }
  std::string bytes(size_t n) {
    std::string b;
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<char>(pick(256)));
    return b;
  }
  void records(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      us += pick(3000);
      const uint64_t floor = first.value_or(us);
      const uint64_t at = pick(12) == 0 ? us - std::min<uint64_t>(us - floor, pick(5000)) : us;
      uint32_t word = pick(4) == 0 ? 0x80000000u | pick(0x20000000) : pick(0x800);
      if (pick(15) == 0) word |= 0x20000000u;  // error frame
      switch (pick(6)) {
        case 0: {  // padded FD
          const uint8_t len = static_cast<uint8_t>(len_from_dlc(static_cast<uint8_t>(pick(16))));
          record(at, head(word, len, static_cast<uint8_t>(pick(2) | 4)) + bytes(len) +
                         std::string(64 - len, '\0'));
          break;
        }
        case 1: {  // unpadded classic or FD
          const bool fd = pick(2);
          const uint8_t len =
              fd ? static_cast<uint8_t>(len_from_dlc(static_cast<uint8_t>(pick(16))))
                 : static_cast<uint8_t>(pick(9));
          record(at, head(word, len, static_cast<uint8_t>(fd ? 4 | pick(2) : 0)) + bytes(len));
          break;
        }
        case 2:  // remote request, padded or not; never an error frame
          record(at, head((word & ~0x20000000u) | 0x40000000u, static_cast<uint8_t>(pick(9)), 0) +
                         (pick(2) ? bytes(8) : ""));
          break;
        default: {  // padded classic
          const uint8_t len = static_cast<uint8_t>(pick(9));
          record(at, head(word, len, static_cast<uint8_t>(pick(256))) + bytes(8));
        }
      }
    }
  }
};

enum class PcapFault {
  None,
  BadLength,
  LengthsDiffer,
  BadDlc,
  BadFrameLength,
  BadTime,
  BeforeFirst,
  UnpaddedMismatch,
  CutHeader,
  CutBody,
  CutMismatch
};

struct PcapCase {
  std::string what;
  std::string bytes;
  std::string fails;  // the failure of the one-piece read; empty when it reads
};

std::vector<PcapCase> pcap_cases() {
  std::vector<PcapCase> out;
  uint32_t seed = 900;
  auto make = [&](std::string what, PcapFault fault, bool little, bool nanos,
                  std::string fails = "") {
    PcapMaker m(seed++, little, nanos);
    m.records(600);
    std::string bad;
    switch (fault) {
      case PcapFault::BadLength:
        bad = m.u32(1) + m.u32(0) + m.u32(24) + m.u32(24) + std::string(24, '\0');
        break;
      case PcapFault::LengthsDiffer:
        bad = m.u32(1) + m.u32(0) + m.u32(16) + m.u32(20) + std::string(16, '\0');
        break;
      case PcapFault::BadDlc:
        bad = m.u32(9) + m.u32(0) + m.u32(16) + m.u32(16) + PcapMaker::head(1, 9, 0) +
              std::string(8, '\0');
        break;
      case PcapFault::BadFrameLength:
        bad = m.u32(9) + m.u32(0) + m.u32(72) + m.u32(72) + PcapMaker::head(1, 10, 0) +
              std::string(64, '\0');
        break;
      case PcapFault::BadTime:
        bad = m.u32(9) + m.u32(nanos ? 1'000'000'000 : 1'000'000) + m.u32(16) + m.u32(16) +
              std::string(16, '\0');
        break;
      case PcapFault::BeforeFirst:
        bad = m.u32(4) + m.u32(0) + m.u32(16) + m.u32(16) + std::string(16, '\0');
        break;
      case PcapFault::UnpaddedMismatch:
        bad = m.u32(9) + m.u32(0) + m.u32(10) + m.u32(10) + PcapMaker::head(1, 3, 0) + "ab";
        break;
      default: break;
    }
    if (!bad.empty()) {
      PcapMaker rest(seed++, little, nanos);
      rest.us = m.us;
      rest.first = m.first;
      rest.records(300);
      m.body.insert(m.starts[m.starts.size() / 2], bad);
      m.body += rest.body;
    }
    std::string bytes = m.header() + m.body;
    if (fault == PcapFault::CutHeader) bytes.resize(24 + m.starts.back() + 5);
    if (fault == PcapFault::CutBody) bytes.resize(bytes.size() - 3);
    if (fault == PcapFault::CutMismatch)  // the length text comes before the early end
      bytes += m.u32(9) + m.u32(0) + m.u32(10) + m.u32(10) + PcapMaker::head(1, 5, 0);
    out.push_back({std::move(what), std::move(bytes), std::move(fails)});
  };
  const std::string length = "PCAP CAN 帧长度无效或已截断", cut = "failed to fill whole buffer";
  make("pcap little endian microseconds", PcapFault::None, true, false);
  make("pcap big endian nanoseconds", PcapFault::None, false, true);
  make("pcap bad captured length", PcapFault::BadLength, true, false, length);
  make("pcap original length differs", PcapFault::LengthsDiffer, false, false, length);
  make("pcap bad dlc", PcapFault::BadDlc, true, true, "PCAP DLC 无效");
  make("pcap fd length no dlc gives", PcapFault::BadFrameLength, true, false, "CAN 数据长度非法");
  make("pcap fraction out of range", PcapFault::BadTime, false, true, "PCAP 时间戳无效");
  make("pcap record before the first", PcapFault::BeforeFirst, true, false, "PCAP 时间早于首帧");
  make("pcap unpadded length that does not match", PcapFault::UnpaddedMismatch, true, false,
       length);
  make("pcap cut inside a record header", PcapFault::CutHeader, true, false, cut);
  make("pcap cut inside a record body", PcapFault::CutBody, false, false, cut);
  make("pcap cut record whose length does not match", PcapFault::CutMismatch, true, true, length);
  return out;
}

class SlicedPcap : public ::testing::TestWithParam<PcapCase> {};

TEST_P(SlicedPcap, GivesWhatOnePieceGives) {
  const PcapCase& c = GetParam();
  const Result<Log> whole = import_bytes(c.bytes, "f.pcap", {}, one_piece());
  EXPECT_EQ(error_text(whole), c.fails);
  if (whole) {
    EXPECT_TRUE(whole->out_of_order);
  }
  for (size_t threads : {size_t{2}, size_t{8}}) {
    for (size_t slice : {size_t{1}, size_t{64}, size_t{4096}}) {
      EXPECT_EQ(difference(whole, import_bytes(c.bytes, "f.pcap", {}, slices_of(slice, threads))),
                "")
          << threads << " threads, slices of " << slice;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SlicedPcap, ::testing::ValuesIn(pcap_cases()),
                         kv::test::NameFromWhat{});

TEST(SlicedPcap, FilesReadAsBlocks) {
  kv::test::ScratchDir scratch;
  for (const PcapCase& c : pcap_cases()) {
    const std::string path = scratch.write("f.pcap", c.bytes);
    EXPECT_EQ(difference(import_bytes(c.bytes, path, {}, one_piece()),
                         import_file(path, {}, slices_of(64, 4))),
              "")
        << c.what;
  }
}

TEST(SlicedPcap, ProgressRisesAndCancelStops) {
  PcapMaker m(78, true, false);
  m.records(3000);
  const std::string bytes = m.header() + m.body;
  test::ProgressLog calls;
  ASSERT_TRUE(import_bytes(bytes, "p.pcap", calls.fn(), slices_of(64)));
  ASSERT_GT(calls.calls.size(), 10u);
  EXPECT_EQ(calls.calls.front().done, 24u);
  EXPECT_EQ(calls.calls.front().frames, 0u);
  for (size_t i = 1; i < calls.calls.size(); ++i) {
    EXPECT_GE(calls.calls[i].done, calls.calls[i - 1].done);
    EXPECT_GE(calls.calls[i].frames, calls.calls[i - 1].frames);
  }
  EXPECT_EQ(calls.calls.back().done, bytes.size());
  EXPECT_EQ(calls.calls.back().frames, 3000u);
  for (size_t stop : {size_t{0}, size_t{3}}) {
    test::ProgressLog stopping;
    stopping.stop_at = stop;
    EXPECT_THAT(import_bytes(bytes, "p.pcap", stopping.fn(), slices_of(64)),
                FailsWith("已取消导入"));
    EXPECT_EQ(stopping.calls.size(), stop + 1);
  }
}

}  // namespace
}  // namespace kv::formats
