#include "protocols/diagnostics/uds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"
#include "support/case_name.h"

namespace kv::diagnostics {
namespace {

struct UdsCase {
  const char* what;
  std::vector<uint8_t> message;
  std::string want;  // compact JSON
};

class UdsJson : public ::testing::TestWithParam<UdsCase> {};

TEST_P(UdsJson, Describes) {
  EXPECT_EQ(json::to_compact(uds_json(GetParam().message)), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UdsJson,
    ::testing::Values(
        UdsCase{"empty", {}, "null"},
        UdsCase{
            "read request",
            {0x22, 0xF1, 0x90},
            R"({"ascii":"","did":61840,"direction":"request","hex":"22 F1 90","name":"ReadDataByIdentifier","service":34,"value":""})"},
        UdsCase{
            "read response",
            {0x62, 0xF1, 0x90, 0x41, 0x42, 0x43, 0x00},
            R"({"ascii":"ABC.","did":61840,"direction":"response","hex":"62 F1 90 41 42 43 00","name":"ReadDataByIdentifier","service":34,"value":"41 42 43 00"})"},
        UdsCase{
            "write response",
            {0x6E, 0x01, 0x02},
            R"({"ascii":"","did":258,"direction":"response","hex":"6E 01 02","name":"WriteDataByIdentifier","service":46,"value":""})"},
        UdsCase{
            "short read has no did",
            {0x22, 0xF1},
            R"({"direction":"request","hex":"22 F1","name":"ReadDataByIdentifier","service":34})"},
        UdsCase{
            "negative without code",
            {0x7F, 0x10},
            R"({"direction":"negative","hex":"7F 10","name":"DiagnosticSessionControl","service":16})"},
        UdsCase{"lone 7F",
                {0x7F},
                R"({"direction":"negative","hex":"7F","name":"未命名服务","service":0})"},
        UdsCase{
            "negative unnamed code",
            {0x7F, 0x31, 0x35},
            R"({"direction":"negative","hex":"7F 31 35","name":"RoutineControl","nrc":53,"reason":"未命名负响应","service":49})"},
        UdsCase{
            "response pending",
            {0x7F, 0x22, 0x78},
            R"({"direction":"negative","hex":"7F 22 78","name":"ReadDataByIdentifier","nrc":120,"reason":"responsePending","service":34})"},
        UdsCase{
            "DTC list truncated",
            {0x59, 0x02, 0xFF, 0x01, 0x02, 0x03, 0x08, 0x04, 0x05},
            R"({"direction":"response","dtcs":[{"code":"010203","status":8}],"hex":"59 02 FF 01 02 03 08 04 05","name":"ReadDTCInformation","service":25,"statusAvailability":255,"truncated":true})"},
        UdsCase{
            "DTC list whole",
            {0x59, 0x02, 0x09, 0x0A, 0x1B, 0x2C, 0x01},
            R"({"direction":"response","dtcs":[{"code":"0A1B2C","status":1}],"hex":"59 02 09 0A 1B 2C 01","name":"ReadDTCInformation","service":25,"statusAvailability":9,"truncated":false})"},
        UdsCase{
            "DTC report of another sub-function",
            {0x59, 0x01, 0xFF, 0x00},
            R"({"direction":"response","hex":"59 01 FF 00","name":"ReadDTCInformation","service":25})"},
        UdsCase{"unnamed service response",
                {0x40},
                R"({"direction":"response","hex":"40","name":"未命名服务","service":0})"},
        UdsCase{"byte FF is a response",
                {0xFF},
                R"({"direction":"response","hex":"FF","name":"未命名服务","service":191})"},
        UdsCase{
            "DTC report without a stored DTC",
            {0x59, 0x02, 0xFF},
            R"({"direction":"response","dtcs":[],"hex":"59 02 FF","name":"ReadDTCInformation","service":25,"statusAvailability":255,"truncated":false})"}),
    test::NameFromWhat{});

}  // namespace
}  // namespace kv::diagnostics
