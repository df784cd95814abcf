// The JSON forms of the wire-test settings, the port settings and the wire model's results:
// enumerations by their names, records read from a value tree or JSON text and written in the
// value form and as compact text.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "records/fields.h"
#include "records/frame_forms.h"
#include "records/wire.h"

namespace kv::records {

template <> struct EnumNames<Fault> {
  static constexpr std::array<std::string_view, 7> names = {"none", "ack", "bit",   "stuff",
                                                            "form", "crc", "sample"};
};

template <> struct EnumNames<Mode> {
  static constexpr std::array<std::string_view, 4> names = {"offline", "virtual", "monitor",
                                                            "hardware"};
};

template <> struct EnumNames<kv::Field> {
  static constexpr std::array<std::string_view, 24> names = {
      "Sof",    "Id",   "Srr",   "Ide",     "Rtr",      "Control",     "Brs",       "Esi",
      "Dlc",    "Data", "Stuff", "Fixed",   "Sbc",      "Crc",         "CrcDel",    "Ack",
      "AckDel", "Eof",  "Flag",  "Passive", "Overload", "OverloadDel", "Delimiter", "Intermission"};
};

// The four custom defaults (recover, sample, data_sample, sjw) hold in both forms.
template <> struct Fields<Detail> {
  static constexpr std::string_view name = "Detail";
  static inline const auto list = std::tuple{
      required<&Detail::fault>("fault"),
      required<&Detail::channel>("channel"),
      required<&Detail::count>("count"),
      required<&Detail::retries>("retries"),
      defaulted<&Detail::recover>("recover", true),
      defaulted<&Detail::overload>("overload", 0),
      defaulted<&Detail::overlap>("overlap", 0),
      defaulted<&Detail::sample>("sample", 80),
      defaulted<&Detail::data_sample>("data_sample", 80),
      defaulted<&Detail::ppm>("ppm", 0),
      defaulted<&Detail::sjw>("sjw", 10),
  };
};

template <> struct Fields<Timing> {
  static constexpr std::string_view name = "Timing";
  static inline const auto list = std::tuple{
      required<&Timing::nominal>("nominal"),   required<&Timing::data>("data"),
      required<&Timing::delay_us>("delay_us"), required<&Timing::stuffing>("stuffing"),
      optional<&Timing::detail>("detail"),
  };
};

template <> struct Fields<Probe> {
  static constexpr std::string_view name = "Probe";
  static inline const auto list = std::tuple{
      required<&Probe::key>("key"),       required<&Probe::fd>("fd"),
      required<&Probe::data>("data"),     optional<&Probe::remote>("remote"),
      required<&Probe::timing>("timing"), required<&Probe::attempt>("attempt"),
      required<&Probe::bit>("bit"),       required<&Probe::pattern>("pattern"),
      required<&Probe::errors>("errors"), required<&Probe::delivered>("delivered"),
  };
};

template <> struct Fields<Port> {
  static constexpr std::string_view name = "Port";
  static inline const auto list = std::tuple{
      required<&Port::mode>("mode"),
      required<&Port::channel>("channel"),
      required<&Port::port>("port"),
      required<&Port::fd>("fd"),
      required<&Port::rate>("rate"),
      required<&Port::data_rate>("data_rate"),
      defaulted<&Port::nominal_sample>("nominal_sample", 0),
      defaulted<&Port::data_sample>("data_sample", 0),
      defaulted<&Port::device_clock>("device_clock", false),
  };
};

template <> struct Fields<Proof> {
  static constexpr std::string_view name = "Proof";
  static inline const auto list = std::tuple{
      required<&Proof::levels>("levels"),
      required<&Proof::field>("field"),
      required<&Proof::errors>("errors"),
      required<&Proof::retries>("retries"),
      required<&Proof::delivered>("delivered"),
      required<&Proof::tec>("tec"),
      required<&Proof::rec>("rec"),
      required<&Proof::offs>("offs"),
      required<&Proof::recovered>("recovered"),
      required<&Proof::selected, Usize>("selected"),
      required<&Proof::passed>("passed"),
      required<&Proof::summary>("summary"),
  };
};

// The wire model's state records below are only ever written (value form).
template <> struct Fields<Controller> {
  static constexpr std::string_view name = "Controller";
  static inline const auto list = std::tuple{
      required<&Controller::tec>("tec"),           required<&Controller::rec>("rec"),
      required<&Controller::bus_offs>("bus_offs"), required<&Controller::recoveries>("recoveries"),
      required<&Controller::groups>("groups"),
  };
};

template <> struct Fields<Lane> {
  static constexpr std::string_view name = "Lane";
  static inline const auto list = std::tuple{
      required<&Lane::controllers>("controllers"),
      required<&Lane::observer>("observer"),
      required<&Lane::overloads>("overloads"),
      required<&Lane::errors>("errors"),
      required<&Lane::retries>("retries"),
      required<&Lane::failed>("failed"),
      required<&Lane::bits>("bits"),
      required<&Lane::stuffed>("stuffed"),
      required<&Lane::fixed>("fixed"),
      required<&Lane::load>("load"),
      required<&Lane::delivered>("delivered"),
      required<&Lane::queued>("queued"),
      required<&Lane::losses>("losses"),
      required<&Lane::wait_us>("wait_us"),
      required<&Lane::latency_us>("latency_us"),
      required<&Lane::peak_us>("peak_us"),
      optional<&Lane::first_us>("first_us"),
  };
};

template <> struct Fields<Wire> {
  static constexpr std::string_view name = "Wire";
  static inline const auto list = std::tuple{
      required<&Wire::timing>("timing"),
      required<&Wire::start>("start"),
      required<&Wire::lanes>("lanes"),
  };
};

template <> struct Fields<Cell> {
  static constexpr std::string_view name = "Cell";
  static inline const auto list = std::tuple{
      required<&Cell::field>("field"),
      required<&Cell::high>("high"),
      required<&Cell::fast>("fast"),
  };
};

template <> struct Fields<Attempt> {
  static constexpr std::string_view name = "Attempt";
  static inline const auto list = std::tuple{
      required<&Attempt::passive>("passive"),
      required<&Attempt::samples>("samples"),
      required<&Attempt::overload>("overload"),
      required<&Attempt::overlap>("overlap"),
      optional<&Attempt::remote>("remote"),
      required<&Attempt::key>("key"),
      required<&Attempt::fd>("fd"),
      required<&Attempt::attempt>("attempt"),
      required<&Attempt::start>("start"),
      required<&Attempt::duration>("duration"),
      required<&Attempt::fault>("fault"),
      optional<&Attempt::changed, Usize>("changed"),
      required<&Attempt::width>("width"),
      required<&Attempt::checksum>("checksum"),
      required<&Attempt::cells>("cells"),
      required<&Attempt::losses>("losses"),
  };
};

}  // namespace kv::records

namespace kv {

// ---- from a value tree (request arguments) ----

Result<Fault> read_fault_json(const json::Value& v);
Result<Mode> read_mode_json(const json::Value& v);
// null gives none; an object or an array is read as a Detail.
Result<std::optional<Detail>> read_optional_detail_json(const json::Value& v);
Result<Timing> read_timing_json(const json::Value& v);
Result<Port> read_port_json(const json::Value& v);

// ---- writers: the value form, and compact text into any sink (write/put) ----

json::Value write_fault_json(Fault f);
json::Value write_mode_json(Mode m);
json::Value write_field_json(Field f);
json::Value write_timing_json(const Timing& t);
json::Value write_probe_json(const Probe& p);
json::Value write_proof_json(const Proof& p);
json::Value write_wire_json(const Wire& w);
json::Value write_attempt_json(const Attempt& a);
// The reply of `wire_history`: attempts in the order given (newest first).
json::Value write_attempt_list_json(const std::vector<Attempt>& attempts);
template <class Sink> void write_timing_json(Sink& s, const Timing& t) {
  records::write_compact(s, t);
}
template <class Sink> void write_probe_json(Sink& s, const Probe& p) {
  records::write_compact(s, p);
}
template <class Sink> void write_proof_json(Sink& s, const Proof& p) {
  records::write_compact(s, p);
}

}  // namespace kv
