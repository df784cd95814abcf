#include "workspace/demo.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/bytes.h"
#include "db/codec.h"
#include "db/dbc_reader.h"
#include "db/merge.h"
#include "formats/asc.h"
#include "formats/blf.h"
#include "formats/demo_log.h"
#include "formats/formats.h"
#include "records/workspace_forms.h"

namespace kv::workspace {

namespace {

std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

// ---- databases ----

const std::string& motor_dbc() {
  static const std::string text = crlf({
      R"(VERSION "Kelvoran")",
      "",
      "NS_ :",
      "",
      "BS_:",
      "",
      "BU_: VCU MCU BMS",
      "",
      "BO_ 384 Motor_Command: 8 VCU",
      R"( SG_ TargetSpeed : 7|16@0+ (1,0) [0|8000] "rpm" MCU)",
      "",
      "BO_ 385 Motor_Status: 8 MCU",
      R"( SG_ MotorSpeed : 0|16@1+ (1,0) [0|8000] "rpm" VCU)",
      R"( SG_ MotorTemp : 16|8@1+ (1,0) [0|255] "°C" VCU)",
      R"( SG_ FaultCode : 24|8@1+ (1,0) [0|255] "" VCU)",
      "",
      "BO_ 513 BMS_Status: 8 BMS",
      R"( SG_ Voltage : 0|16@1+ (0.10000000000000001,0) [0|500] "V" VCU)",
      "",
      "BO_ 640 VCU_State: 8 VCU",
      R"( SG_ Torque : 0|16@1- (0.10000000000000001,0) [-500|500] "Nm" MCU)",
      "",
      "BO_ 784 Inverter_Temp: 8 MCU",
      R"( SG_ Temp : 8|8@1+ (1,0) [0|255] "°C" VCU)",
      "",
      R"(VAL_ 385 FaultCode 0 "正常" 1 "超时" ;)",
  });
  return text;
}

const std::string& dual_dbc1() {
  static const std::string text = crlf({
      R"(VERSION "Kelvoran")",
      "",
      "NS_ :",
      "",
      "BS_:",
      "",
      "BU_: Drive Monitor",
      "",
      "BO_ 544 DrivePower: 8 Drive",
      R"( SG_ Torque : 0|32@1- (1,0) [-200|200] "Nm" Monitor)",
      R"( SG_ Sequence : 32|32@1+ (1,0) [0|0] "" Monitor)",
      "",
      R"(CM_ "Powertrain";)",
      R"(CM_ BU_ Drive "Drive controller";)",
      R"(CM_ BO_ 544 "Torque command";)",
      R"(CM_ SG_ 544 Torque "Requested shaft torque";)",
      R"(BA_DEF_ "BusType" STRING ;)",
      R"(BA_DEF_ BU_ "Address" HEX 0 255;)",
      R"(BA_DEF_ BO_ "GenMsgCycleTime" INT 0 10000;)",
      R"(BA_DEF_ BO_ "SendMode" ENUM "Periodic","OnChange";)",
      R"(BA_DEF_ SG_ "GenSigStartValue" FLOAT -200 200;)",
      R"(BA_DEF_DEF_ "GenMsgCycleTime" 20;)",
      R"(BA_DEF_DEF_ "SendMode" "Periodic";)",
      R"(BA_ "BusType" "CAN";)",
      R"(BA_ "Address" BU_ Drive 33;)",
      R"(BA_ "GenMsgCycleTime" BO_ 544 16;)",
      R"(BA_ "SendMode" BO_ 544 1;)",
      R"(BA_ "GenSigStartValue" SG_ 544 Torque 12.5;)",
      "SIG_VALTYPE_ 544 Torque : 1;",
  });
  return text;
}

const std::string& dual_dbc2() {
  static const std::string text = crlf({
      R"(VERSION "Kelvoran")",
      "",
      "NS_ :",
      "",
      "BS_:",
      "",
      "BU_: Sensor Monitor",
      "",
      "BO_ 544 SensorResponse: 12 Sensor",
      R"( SG_ Position : 7|64@0- (1,0) [-360|360] "deg" Monitor)",
      R"( SG_ Sequence : 71|32@0+ (1,0) [0|0] "" Monitor)",
      "",
      R"(CM_ BO_ 544 "Position feedback";)",
      R"(BA_DEF_ "BusType" STRING ;)",
      R"(BA_DEF_ BO_ "GenMsgCycleTime" INT 0 10000;)",
      R"(BA_DEF_ BO_ "VFrameFormat" ENUM "StandardCAN","ExtendedCAN","StandardCAN_FD","ExtendedCAN_FD";)",
      R"(BA_DEF_DEF_ "GenMsgCycleTime" 16;)",
      R"(BA_ "BusType" "CAN FD";)",
      R"(BA_ "VFrameFormat" BO_ 544 2;)",
      "SIG_VALTYPE_ 544 Position : 2;",
  });
  return text;
}

const std::string& mux_dbc() {
  static const std::string text = crlf({
      R"(VERSION "Kelvoran Mux")",
      "",
      "NS_ :",
      "",
      "BS_:",
      "",
      "BU_: ECU Host",
      "",
      "BO_ 512 SensorPage: 4 ECU",
      R"( SG_ Page M : 0|4@1+ (1,0) [0|15] "" Host)",
      R"( SG_ Channel m2M : 4|4@1+ (1,0) [0|15] "" Host)",
      R"( SG_ Voltage m0 : 8|16@1+ (0.01,0) [0|655.35] "V" Host)",
      R"( SG_ Temp m1 : 8|16@1- (0.1,0) [-200|500] "degC" Host)",
      R"( SG_ Speed m0 : 15|16@0+ (1,0) [0|8000] "rpm" Host)",
      R"( SG_ Load m3 : 8|16@1+ (0.1,0) [0|100] "%" Host)",
      R"( SG_ Counter : 24|8@1+ (1,0) [0|255] "" Host)",
      "",
      R"(VAL_ 512 Page 0 "Power" 1 "Thermal" 2 "Drive" ;)",
      "",
      "SG_MUL_VAL_ 512 Channel Page 2-2;",
      "SG_MUL_VAL_ 512 Voltage Page 0-0;",
      "SG_MUL_VAL_ 512 Temp Page 1-1;",
      "SG_MUL_VAL_ 512 Speed Channel 0-2, 5-5;",
      "SG_MUL_VAL_ 512 Load Channel 3-4;",
  });
  return text;
}

// ---- the dual log (BLF) ----

// Object header, version 1, with a time stamp in nanoseconds.
void object_header(std::string& o, uint32_t body_size, uint32_t type, uint64_t ns) {
  o += "LOBJ";
  append_le16(o, 32);
  append_le16(o, 1);
  append_le32(o, 32 + body_size);
  append_le32(o, type);
  append_le32(o, 2);  // time stamps in nanoseconds
  append_le32(o, 0);  // client index, object version
  append_le64(o, ns);
}

std::string dual_objects() {
  std::string o;
  for (uint32_t k = 0; k < 8; ++k) {
    // Channel 1: classic DrivePower, transmitted, Torque as a single float, Sequence.
    object_header(o, 16, formats::kBlfCanMessage, uint64_t{k} * 15'625'000);
    append_le16(o, 1);
    o.push_back(1);  // Tx
    o.push_back(8);
    append_le32(o, 0x220);
    const float torque = 12.5f + static_cast<float>(k);
    uint32_t bits;
    std::memcpy(&bits, &torque, 4);
    append_le32(o, bits);
    append_le32(o, k);
    // Channel 2: CAN FD SensorResponse of 12 bytes, received, big-endian double and Sequence.
    object_header(o, 84, formats::kBlfCanFdMessage, 7'812'500 + uint64_t{k} * 15'625'000);
    append_le16(o, 2);
    o.push_back(0);  // Rx
    o.push_back(9);  // DLC of 12 bytes
    append_le32(o, 0x220);
    o.append(5, '\0');
    o.push_back(1);   // FD, no bit-rate switch
    o.push_back(12);  // valid bytes
    o.append(5, '\0');
    const double position = 100.25 + k;
    uint64_t pbits;
    std::memcpy(&pbits, &position, 8);
    std::string data;
    append_be64(data, pbits);
    append_be32(data, k);
    data.resize(64, '\0');
    o += data;
  }
  // Channel 2: an extended frame that no database describes.
  object_header(o, 16, formats::kBlfCanMessage, 125'000'000);
  append_le16(o, 2);
  o.push_back(0);
  o.push_back(2);
  append_le32(o, 0x18FF0123u | 0x80000000u);
  o.push_back(1);
  o.push_back(2);
  o.append(6, '\0');
  // Channel 1: an error frame.
  object_header(o, 32, formats::kBlfCanErrorExt, 250'000'000);
  append_le16(o, 1);
  o.append(30, '\0');
  return o;
}

std::string build_dual_blf() {
  const std::string inner = dual_objects();
  uLongf packed_size = compressBound(static_cast<uLong>(inner.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(inner.data()), static_cast<uLong>(inner.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return {};  // the reader then refuses the bytes and the demo reports it
  }
  packed.resize(packed_size);

  std::string container;
  container += "LOBJ";
  append_le16(container, 16);
  append_le16(container, 1);
  append_le32(container, static_cast<uint32_t>(32 + packed.size()));
  append_le32(container, formats::kBlfLogContainer);
  append_le16(container, 2);  // zlib
  container.append(6, '\0');
  append_le32(container, static_cast<uint32_t>(inner.size()));
  container.append(4, '\0');
  container += packed;
  container.append((4 - container.size() % 4) % 4, '\0');  // objects start on 4-byte bounds

  constexpr uint32_t kHeader = 144;
  const uint64_t file_size = kHeader + container.size();
  std::string out;
  out += "LOGG";
  append_le32(out, kHeader);
  const uint8_t app_and_format[8] = {5, 1, 0, 0, 2, 6, 0, 0};
  out.append(reinterpret_cast<const char*>(app_and_format), 8);
  append_le64(out, file_size);
  append_le64(out, 32 + inner.size());
  append_le32(out, 18);
  append_le32(out, 0);
  for (int k = 0; k < 2; ++k) {
    const uint16_t t[8] = {2024, 1, 1, 1, 0, 0, 0, 0};
    for (uint16_t v : t) append_le16(out, v);
  }
  out.append(kHeader - out.size(), '\0');
  out += container;
  return out;
}

std::string build_mux_log() {
  std::string out;
  out += formats::kAscHeader1;
  out += "\r\n";
  const char* rows[] = {"00 E2 04 00", "01 CE FF 01", "12 0B B8 02",
                        "32 F4 01 03", "52 05 DC 04", "62 00 00 05"};
  for (int i = 0; i < 6; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "0.0%d0000 1 200 Rx d 4 %s\r\n", i, rows[i]);
    out += line;
  }
  return out;
}

// ---- assembly ----

json::Value trace_of(const Message& m, const Signal& s) {
  return write_trace_json(Trace{m.key, s, false});
}

Result<Project> build_motor() {
  Project p;
  p.db = KV_TRY(dbc::read_dbc(motor_dbc(), 1));
  p.log = KV_TRY(formats::load_log());
  json::Value traces = json::Value::array();
  for (uint32_t id : {0x180u, 0x181u, 0x280u}) {
    const Message* m = codec::find_message(std::as_const(p.db.messages), Key{1, id, false});
    if (!m || m->fields.empty()) return fail(fmt::format("示例缺少 0x{:X}", id));
    traces.push_back(trace_of(*m, m->fields.front()));
  }
  std::optional<uint64_t> seq;
  if (auto it = p.log.index.find(Key{1, 0x181, false}); it != p.log.index.end()) {
    for (size_t i : it->second) {
      if (p.log.frames[i].us == 12'346'000) {
        seq = i;
        break;
      }
    }
  }
  if (!seq) return fail("示例缺少 0x181 @ 12.346 s");
  p.name = "电机台架";
  p.ui = json::Value::object();
  p.ui["seq"] = json::Value(*seq);
  p.ui["traces"] = std::move(traces);
  return p;
}

Result<Project> build_dual() {
  Project p;
  p.db = KV_TRY(dbc::read_dbc(dual_dbc1(), 1));
  Db second = KV_TRY(dbc::read_dbc(dual_dbc2(), 2));
  KV_CHECK(merge::rebuild_db(p.db, std::move(second), true));
  p.log = KV_TRY(formats::import_bytes(dual_blf_bytes(), kDualLogName));
  json::Value traces = json::Value::array();
  for (const Message& m : p.db.messages)
    if (!m.fields.empty()) traces.push_back(trace_of(m, m.fields.front()));
  p.name = "双通道 BLF";
  p.ui = json::Value::object();
  p.ui["dualDemo"] = json::Value(true);
  p.ui["planMode"] = json::Value(true);
  p.ui["seq"] = json::Value(1u);
  p.ui["traces"] = std::move(traces);
  return p;
}

Result<Project> build_mux() {
  Project p;
  p.db = KV_TRY(dbc::read_dbc(mux_dbc(), 1));
  p.log = KV_TRY(formats::import_bytes(mux_log_text(), kMuxLogName));
  const Message* m = codec::find_message(std::as_const(p.db.messages), Key{1, 0x200, false});
  if (!m) return fail("示例缺少 0x200");
  const Signal* speed = KV_TRY(codec::find_signal(*m, "Speed"));
  json::Value traces = json::Value::array();
  traces.push_back(trace_of(*m, *speed));
  p.name = "多路复用";
  p.ui = json::Value::object();
  p.ui["muxDemo"] = json::Value(true);
  p.ui["planMode"] = json::Value(true);
  p.ui["seq"] = json::Value(2u);
  p.ui["traces"] = std::move(traces);
  return p;
}

// Every demo's log is built into the program and carries a file's name: a file of the user's by
// that name in the working folder is not its data, so the log is marked as having no file.
Result<Project> as_demo(Result<Project> p) {
  if (p) p->log_without_file = true;
  return p;
}

}  // namespace

std::string_view motor_dbc_text() { return motor_dbc(); }
std::string_view mux_dbc_text() { return mux_dbc(); }

std::string_view motor_log_text() { return formats::demo_log_text(); }

std::string_view dual_blf_bytes() {
  static const std::string bytes = build_dual_blf();
  return bytes;
}

std::string_view mux_log_text() {
  static const std::string text = build_mux_log();
  return text;
}

Result<Project> load_demo() {
  auto p = as_demo(build_motor());
  // The embedded data is fixed; failing to read it is a fault of this build, not of any input.
  if (!p) return fail(std::move(p.error()).context("embedded motor demo").mark_internal());
  return std::move(*p);
}

Result<Project> load_dual_demo() { return as_demo(build_dual()); }

Result<Project> load_mux_demo() { return as_demo(build_mux()); }

}  // namespace kv::workspace
