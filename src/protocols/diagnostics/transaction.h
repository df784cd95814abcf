// One UDS request and its response over ISO-TP on a bench channel. The bench owns the record,
// hands it every received frame and asks it for the next frame to send; every time is an
// argument (bench microseconds), the transaction never reads a clock. Deadlines are inclusive:
// a frame stamped exactly at a deadline is in time, one microsecond later is not.
//
// The bench's calling order: start_transaction; per tick receive_transaction for each frame read
// while running (an error text goes to fail_transaction), then poll_transaction until it yields
// nothing, with record_sent for each frame the device accepted; next_due for the wake-up time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "protocols/diagnostics/isotp.h"
#include "records/bench_request.h"
#include "records/frame.h"
#include "records/payload.h"

namespace kv::diagnostics {

enum class State : uint8_t { Running, Passed, Negative, Failed };

// "running", "passed", "negative", "failed".
std::string_view state_name(State s);

// Every frame the transaction builds carries this source.
inline constexpr std::string_view kSource = "UDS / ISO-TP";
// The whole exchange must end within this time after its start.
inline constexpr uint64_t kOverallUs = 60'000'000;
// A response-pending answer moves the response deadline this far past it.
inline constexpr uint64_t kPendingUs = 5'000'000;
// Frames the evidence may hold before a received frame is refused.
inline constexpr size_t kEvidenceLimit = 9'999;

struct Transaction {
  DiagRequest request;
  State state = State::Running;
  std::vector<uint8_t> response;  // the final response; empty until passed or negative
  std::string error;              // why it failed
  std::vector<Frame> evidence;    // frames sent and received frames accepted, in order handled
  Reassembly reassembly;          // of the response
  std::deque<Payload> queue;      // the first frame, then our own flow controls
  uint64_t sent = 0;              // request bytes put into frames
  uint64_t separation_us = 0;     // the peer's STmin
  uint64_t next_cf_us = 0;
  uint64_t response_deadline_us = 0;
  uint64_t overall_deadline_us = 0;
  bool waiting_fc = false;
  bool request_complete = false;
  uint8_t sequence = 1;
  uint8_t peer_block_size = 0;
  uint8_t block_left = 0;
  uint8_t wait_count = 0;
  uint8_t rx_cf_count = 0;
};

// Checks the request (first failure wins) and starts a running transaction at `now`.
Result<Transaction> start_transaction(const DiagRequest& request, uint64_t now);
// The next frame to send now, or nothing; a passed deadline fails the transaction
// ("诊断或 ISO-TP 流控超时") and yields nothing.
std::optional<Frame> poll_transaction(Transaction& t, uint64_t now);
// After the device accepted a frame that poll_transaction gave: deadlines from its time stamp,
// and it joins the evidence.
void record_sent(Transaction& t, const Frame& sent);
// Offers one received frame; frames that are not for this exchange are ignored. An error text
// means the bench must call fail_transaction with it.
Result<void> receive_transaction(Transaction& t, const Frame& frame);
// Ends a running transaction as failed with `text`; a finished one stays as it is.
void fail_transaction(Transaction& t, std::string_view text);
// When the bench must call again: 0 when a frame is queued (at once), none unless running.
std::optional<uint64_t> next_due(const Transaction& t);

// Whether a positive response m answers request r: the sub-function (suppress bit cleared) for
// 0x10, 0x19 and 0x3E, the data identifier for 0x22 and 0x2E, always for other services.
bool response_matches(std::span<const uint8_t> request, std::span<const uint8_t> response);

// What a complete message m is to request r: the one pairing rule of the bench's transaction and
// of the log analysis. A request with the suppress bit is answered by the same rule (ISO 14229
// still sends it a negative response, and the positive one after a response-pending answer).
//
//   22 F1 90 / 62 F1 90 41   Positive        22 F1 90 / 7F 22 78   Pending
//   22 F1 90 / 62 F1 91      Mismatch        22 F1 90 / 7F 22 31   Negative
//   31 81 FF 00 / 71 01 FF 00  Positive      22 F1 90 / 7F 2E 31   None
enum class Answer : uint8_t {
  None,      // no answer to r's service
  Mismatch,  // r's positive response, but for another data identifier or sub-function
  Positive,  // r[0] + 0x40 and response_matches
  Pending,   // 7F r[0] 78: the final answer is still to come
  Negative,  // 7F r[0] with any other code, or with none
};
Answer answer_to(std::span<const uint8_t> request, std::span<const uint8_t> m);

// A copy of what the status reply shows.
struct Status {
  State state = State::Running;
  std::vector<uint8_t> request;
  std::vector<uint8_t> response;
  std::string error;
  std::vector<Frame> evidence;
  Link link;
};
Status transaction_status(const Transaction& t);

// The diagnostic status reply of a transaction: {status, link, request, response, uds, error,
// frames} (the bench answers null while it has none).
json::Value status_json(const Status& s);

}  // namespace kv::diagnostics
