#include "protocols/diagnostics/uds.h"

#include <array>
#include <string>
#include <utility>

#include "records/hex.h"

namespace kv::diagnostics {

namespace {

constexpr std::array<std::pair<uint8_t, std::string_view>, 8> kServices = {{
    {0x10, "DiagnosticSessionControl"},
    {0x11, "ECUReset"},
    {0x14, "ClearDiagnosticInformation"},
    {0x19, "ReadDTCInformation"},
    {0x22, "ReadDataByIdentifier"},
    {0x2E, "WriteDataByIdentifier"},
    {0x31, "RoutineControl"},
    {0x3E, "TesterPresent"},
}};

constexpr std::array<std::pair<uint8_t, std::string_view>, 11> kNegativeCodes = {{
    {0x10, "generalReject"},
    {0x11, "serviceNotSupported"},
    {0x12, "subFunctionNotSupported"},
    {0x13, "incorrectMessageLengthOrInvalidFormat"},
    {0x21, "busyRepeatRequest"},
    {0x22, "conditionsNotCorrect"},
    {0x31, "requestOutOfRange"},
    {0x33, "securityAccessDenied"},
    {0x78, "responsePending"},
    {0x7E, "subFunctionNotSupportedInActiveSession"},
    {0x7F, "serviceNotSupportedInActiveSession"},
}};

template <size_t N>
std::string_view lookup(const std::array<std::pair<uint8_t, std::string_view>, N>& table,
                        uint8_t code, std::string_view otherwise) {
  for (const auto& [c, name] : table)
    if (c == code) return name;
  return otherwise;
}

constexpr char kDigits[] = "0123456789ABCDEF";

// Three bytes as six upper-case hexadecimal digits, "0A1B2C".
std::string dtc_code(std::span<const uint8_t> b) {
  std::string out;
  for (uint8_t x : b.first(3)) {
    out.push_back(kDigits[x >> 4]);
    out.push_back(kDigits[x & 0x0F]);
  }
  return out;
}

}  // namespace

std::string_view service_name(uint8_t service) { return lookup(kServices, service, "未命名服务"); }

std::string_view nrc_name(uint8_t nrc) { return lookup(kNegativeCodes, nrc, "未命名负响应"); }

bool suppresses_positive_response(std::span<const uint8_t> request) {
  if (request.size() < 2 || (request[1] & 0x80) == 0) return false;
  switch (request[0]) {
    case 0x10:
    case 0x11:
    case 0x27:
    case 0x28:
    case 0x31:
    case 0x3E:
    case 0x85:
    case 0x87: return true;
    default: return false;
  }
}

json::Value uds_json(std::span<const uint8_t> m) {
  if (m.empty()) return nullptr;
  const uint8_t first = m[0];
  uint8_t service = 0;
  std::string_view direction;
  if (first < 0x40) {
    service = first;
    direction = "request";
  } else if (first == 0x7F) {
    service = m.size() >= 2 ? m[1] : 0;
    direction = "negative";
  } else {
    service = static_cast<uint8_t>(first - 0x40);
    direction = "response";
  }
  json::Object o;
  o.emplace("service", unsigned{service});
  o.emplace("name", service_name(service));
  o.emplace("direction", direction);
  o.emplace("hex", hex_bytes(m));
  if (first == 0x7F && m.size() >= 3) {
    o.emplace("nrc", unsigned{m[2]});
    o.emplace("reason", nrc_name(m[2]));
  }
  if ((first == 0x22 || first == 0x2E || first == 0x62 || first == 0x6E) && m.size() >= 3) {
    const std::span<const uint8_t> value = m.subspan(3);
    o.emplace("did", unsigned{m[1]} << 8 | m[2]);
    o.emplace("value", hex_bytes(value));
    o.emplace("ascii", ascii_text(value));
  }
  if (first == 0x59 && m.size() >= 3 && m[1] == 0x02) {
    const std::span<const uint8_t> records = m.subspan(3);
    json::Array dtcs;
    dtcs.reserve(records.size() / 4);
    for (size_t i = 0; i + 4 <= records.size(); i += 4) {
      json::Object dtc;
      dtc.emplace("code", dtc_code(records.subspan(i, 3)));
      dtc.emplace("status", unsigned{records[i + 3]});
      dtcs.emplace_back(std::move(dtc));
    }
    o.emplace("statusAvailability", unsigned{m[2]});
    o.emplace("dtcs", std::move(dtcs));
    o.emplace("truncated", records.size() % 4 != 0);
  }
  return o;
}

}  // namespace kv::diagnostics
