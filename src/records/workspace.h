// The project's log library and database sources, the frame filter of the analysis view, the
// traced signals of the curve view, the multi-log comparison and the plotted point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "records/db.h"
#include "records/frame.h"

namespace kv {

// One signal-database source of the project: the DBC file bound to a channel and the text the
// project took in (the baseline of a database comparison).
struct Origin {
  std::string path;
  uint16_t channel = 0;
  std::string text;

  friend bool operator==(const Origin&, const Origin&) = default;
};

// One log of the project.
struct Source {
  std::string name;
  std::string path;  // empty when the log is embedded
  std::string asc;   // the embedded log in the ASC dialect; takes precedence when not empty
  uint64_t count = 0;
  uint64_t duration = 0;
  std::vector<Mark> events;
  json::Value view;  // the saved analysis view; null when none

  friend bool operator==(const Source&, const Source&) = default;
};

// The project's asset list.
struct Assets {
  std::string label;  // the current log, not an element of `logs`
  std::vector<Source> logs;
  std::vector<Origin> sources;

  friend bool operator==(const Assets&, const Assets&) = default;
};

// The row layout of the analysis view. Its number is the filter's `view` as requests and saved
// views carry it; the record keeps the number, so what was read is written back unchanged.
enum class RowMode : uint8_t {
  Frames = 0,    // every matching frame in log order
  Messages = 1,  // one row per message: its last matching frame, with period statistics
  Changes = 2,   // the frames whose payload changed against their message's previous frame
};

// The frame filter of the analysis view; the defaults place no condition.
struct Filter {
  uint8_t view = 0;  // a RowMode's number (row_mode)
  std::string query;
  std::string name;
  std::string protocol;  // "can", "fd", or empty
  uint16_t channel = 0;  // 0: every channel
  std::string dir;       // "Rx", "Tx", "?" or empty
  std::string format;    // "std", "ext", or empty
  std::string data;      // payload pattern, "?" for any digit
  bool errors = false;
  bool masked = false;

  friend bool operator==(const Filter&, const Filter&) = default;
};

inline RowMode row_mode(const Filter& f) { return static_cast<RowMode>(f.view); }

// One signal traced as a curve: the message and the full signal definition.
struct Trace {
  Key key;
  Signal field;
  bool temporary = false;  // made up for this trace, not from the project's database

  friend bool operator==(const Trace&, const Trace&) = default;
};

// One compared log and the channel its traced message is looked up on.
struct SourceRef {
  std::optional<uint64_t> index;  // position in Assets::logs; none: the current log
  uint16_t channel = 0;

  friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

// The opening of a comparison of the current log with other logs of the project.
struct Request {
  std::string token;
  Trace trace;
  std::vector<SourceRef> sources;
  std::optional<uint64_t> seq;  // the current log's anchor frame

  friend bool operator==(const Request&, const Request&) = default;
};

// The time window read from one compared log, in its corrected time.
struct Window {
  int64_t from = 0;
  int64_t to = 0;
  int64_t cursor = 0;
  std::optional<int64_t> b;
  std::optional<uint64_t> focus;

  friend bool operator==(const Window&, const Window&) = default;
};

// One plotted sample: written as [us, value, seq, gap].
struct Point {
  uint64_t us = 0;
  double value = 0;
  uint64_t seq = 0;
  bool gap = false;  // the curve is broken before this point

  friend bool operator==(const Point&, const Point&) = default;
};

// The bit mask of one message, and the channel and interval of a steady-state baseline.
using KeyMask = std::pair<Key, std::vector<uint8_t>>;
struct ChannelSpan {
  uint16_t channel = 0;
  uint64_t from = 0;
  uint64_t to = 0;

  friend bool operator==(const ChannelSpan&, const ChannelSpan&) = default;
};

// An entry position of a database comparison and the name of one signal of that entry.
using SignalPart = std::pair<uint64_t, std::string>;

}  // namespace kv
