// The frame filter of the analysis: which frames one `Filter` selects. A filter is compiled once
// per rebuild; the channel, format, identifier and name tests run once per message
// (`match_message`), so the per-frame test (`frame_matches`) only looks at the direction, two
// flags, the byte pattern and the multiplex state of the signals a name selected.
//
//   query "180-181,280"    identifiers 0x180, 0x181 and 0x280 on every channel ("，" splits too)
//   query "0X180"          lower-cased first, so it is 0x180
//   query "MotorSpeed"     no identifier: messages or active signals whose name contains it
//   data  "B? ??"          a byte with high nibble B followed by any byte, at any offset
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "records/db.h"
#include "records/frame.h"
#include "records/workspace.h"

namespace kv::workspace {

struct CompiledFilter {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // inclusive
  std::vector<std::string> names;                     // lower-case
  std::vector<std::pair<uint8_t, uint8_t>> pattern;   // (value, mask)
  Filter filter;
  // Derived from `filter` once, for the per-frame test.
  int dir = -1;               // -1 any direction, else the Dir value; 3 matches none
  bool fd_only = false;       // "fd" as protocol or format
  bool classic_only = false;  // "can" as protocol or format
};

// The signals of one database message whose names contain one name text.
struct SignalGroup {
  const Message* message = nullptr;
  std::vector<const Signal*> signals;
};

// A compiled filter bound to one message. Refers into the compiled filter and the database,
// which must outlive it.
struct MessageMatcher {
  const CompiledFilter* compiled = nullptr;
  std::vector<SignalGroup> groups;
};

// The identifier text of a query piece: white space trimmed, every leading "0x" removed, one "+"
// skipped, then hexadecimal digits whose value fits 32 bits.
std::optional<uint32_t> parse_hex_id(std::string_view text);

// "ID 范围无效", "请用逗号分隔十六进制 ID 或范围", or the byte pattern's parse_hex texts.
Result<CompiledFilter> compile_filter(const Filter& filter);

// None when no frame of the message can match.
std::optional<MessageMatcher> match_message(const CompiledFilter& compiled, const Db& db,
                                            const Key& key);

bool frame_matches(const MessageMatcher& matcher, const Frame& frame);

// True when the filter places no condition at all (its view and `masked` aside).
bool is_empty_filter(const Filter& filter);

}  // namespace kv::workspace
