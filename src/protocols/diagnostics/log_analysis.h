// The diagnostic exchanges of a recorded log between a request key and a response key: ISO-TP
// messages reassembled per key and FD flag, each described with uds_json, responses paired with
// their request and its latency. Faults in the log become rows; only bad keys and the row limit
// stop the analysis. One pass over the matching frames (their indices are copied, never the
// frames); the reply is built from the rows afterwards.
//
//   decoded message     {seq, us, key, fd, brs, data, uds[, request, latency_us]}
//   transport error     {seq, us, key, fd, error}
//   incomplete at end   {key, fd, us, error, expected, received}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "formats/log.h"
#include "json/value.h"
#include "records/frame.h"

namespace kv::diagnostics {

// The most rows an analysis gives; one more stops it with "诊断结果超过十万条，请缩小日志".
inline constexpr size_t kRowLimit = 100'000;

struct DiagnosticRow {
  enum class Kind : uint8_t { Message, TransportError, Incomplete };
  Kind kind = Kind::Message;
  uint64_t seq = 0;  // index in the log of the frame that completed or broke the message
  uint64_t us = 0;   // its time; for Incomplete the time of the last accepted frame
  Key key;
  bool fd = false;
  bool brs = false;                 // Message
  std::vector<uint8_t> data;        // Message: the whole message
  std::optional<uint64_t> request;  // Message: the "seq" of the request it answers
  uint64_t latency_us = 0;          // with `request`
  std::string error;                // TransportError, Incomplete
  uint64_t expected = 0;            // Incomplete: the announced length
  uint64_t received = 0;            // Incomplete: bytes received

  friend bool operator==(const DiagnosticRow&, const DiagnosticRow&) = default;
};

// The rows of the exchanges between `tx` (requests) and `rx` (responses) in `log`.
Result<std::vector<DiagnosticRow>> diagnostic_rows(const formats::Log& log, const Key& tx,
                                                   const Key& rx);
// Their JSON form, in order: an array holding each row as its compact text.
json::Value diagnostic_rows_json(const std::vector<DiagnosticRow>& rows);
// Both: the reply of the diagnostic analysis.
Result<json::Value> decode_diagnostics(const formats::Log& log, const Key& tx, const Key& rx);

}  // namespace kv::diagnostics
