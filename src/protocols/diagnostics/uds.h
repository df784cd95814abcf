// UDS (ISO 14229) messages as readable JSON: service and name, direction, a negative response
// code with its name, a data identifier with its value, DTC records. Never fails.
//
//   22 F1 90          {"direction":"request","hex":"22 F1 90","name":"ReadDataByIdentifier",
//                      "service":34,"did":61840,"value":"","ascii":""}
//   7F 22 31 {"direction":"negative","service":34,"nrc":49,"reason":"requestOutOfRange",..} 59 02
//   FF 01 02 03 08   {"statusAvailability":255,"dtcs":[{"code":"010203","status":8}],
//                           "truncated":false,..}
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "json/value.h"

namespace kv::diagnostics {

// The name of a UDS service, or "未命名服务".
std::string_view service_name(uint8_t service);
// The name of a negative response code, or "未命名负响应".
std::string_view nrc_name(uint8_t nrc);

// Whether a request asks for no positive response: a service with a sub-function that defines
// the suppress bit (session control, reset, security access, communication control, routine
// control, tester present, DTC setting, link control) and bit 7 of its sub-function set, as in
// 3E 80.
bool suppresses_positive_response(std::span<const uint8_t> request);

// The description of one complete message; null for an empty one.
json::Value uds_json(std::span<const uint8_t> message);

}  // namespace kv::diagnostics
