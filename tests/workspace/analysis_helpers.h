// Builders for the analysis tests: frames, logs and a small database.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "db/dbc_reader.h"
#include "formats/log.h"
#include "records/db.h"
#include "records/frame.h"

namespace kv::workspace::analysis_test {

// Builds small in-memory frames, marks and a database, so that a test can state its input in a few
// lines. Frames from the two frame builders go into log_of, which pushes them one by one in the
// order given. An id above 0x7FF makes the key of a data frame extended.
inline Frame data_frame(uint16_t ch, uint32_t id, uint64_t us, std::initializer_list<uint8_t> data,
                        Dir dir = Dir::Rx) {
  Frame f;
  f.key = {ch, id, id > 0x7FF};
  f.us = us;
  f.set_original(us);
  f.dir = dir;
  f.data = Payload(data);
  return f;
}

inline Frame error_frame(uint16_t ch, uint64_t us) {
  Frame f;
  f.key = {ch, 0, false};
  f.us = us;
  f.set_original(us);
  f.error = true;
  f.dir = Dir::Unknown;
  return f;
}

inline formats::Log log_of(std::vector<Frame> frames, std::vector<Mark> marks = {}) {
  formats::Log log;
  // The frames are moved out of the by-value parameter, so a vector the caller passed as a copy
  // stays intact.
  for (Frame& f : frames) formats::push_frame(log, std::move(f));
  log.events = std::move(marks);
  return log;
}

inline Mark range_mark(uint64_t us, int64_t end) {
  Mark m;
  m.us = us;
  m.end = end;
  m.name = "gap";
  return m;
}

// 0x100 "Engine" (Rpm, Counter) and 0x200 "Page" multiplexed (Sel M, A m0, B m1).
inline Db small_db() {
  auto db = dbc::read_dbc(
      "BU_: N\n"
      "BO_ 256 Engine: 8 N\n"
      " SG_ Rpm : 0|16@1+ (1,0) [0|8000] \"rpm\" N\n"
      " SG_ Counter : 16|8@1+ (1,0) [0|255] \"\" N\n"
      "BO_ 512 Paged: 4 N\n"
      " SG_ Sel M : 0|8@1+ (1,0) [0|255] \"\" N\n"
      " SG_ Alpha m0 : 8|8@1+ (1,0) [0|255] \"\" N\n"
      " SG_ Beta m1 : 8|8@1+ (1,0) [0|255] \"\" N\n",
      1);
  // A text that fails to parse gives an empty Db, so a test would see missing messages and no
  // parse error.
  return db ? *db : Db{};
}

}  // namespace kv::workspace::analysis_test
