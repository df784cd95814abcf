// The JSON forms of the virtual motor test's records: the motor pair's settings, a test case and
// its outcome.
#pragma once

#include <string_view>
#include <tuple>

#include "core/error.h"
#include "json/value.h"
#include "records/fields.h"
#include "records/virtual_test.h"

namespace kv::records {

template <> struct Fields<engine::Config> {
  static constexpr std::string_view name = "Config";
  static inline const auto list = std::tuple{
      required<&engine::Config::target>("target"),
      required<&engine::Config::step>("step"),
      required<&engine::Config::period>("period"),
      required<&engine::Config::timeout>("timeout"),
      required<&engine::Config::first>("first"),
      required<&engine::Config::mute>("mute"),
      defaulted<&engine::Config::interrupt>("interrupt", false),
  };
};

template <> struct Fields<Case> {
  static constexpr std::string_view name = "Case";
  static inline const auto list = std::tuple{
      required<&Case::name>("name"),
      required<&Case::config>("config"),
      required<&Case::deadline>("deadline"),
      required<&Case::gap>("gap"),
  };
};

template <> struct Fields<Outcome> {
  static constexpr std::string_view name = "Outcome";
  static inline const auto list = std::tuple{
      required<&Outcome::case_>("case"),
      required<&Outcome::passed>("passed"),
      required<&Outcome::summary>("summary"),
      required<&Outcome::steps>("steps"),
      required<&Outcome::request>("request"),
      optional<&Outcome::response>("response"),
      optional<&Outcome::arrival>("arrival"),
      optional<&Outcome::steady>("steady"),
      required<&Outcome::end>("end"),
      required<&Outcome::cancelled>("cancelled"),
  };
};

}  // namespace kv::records

namespace kv {

// ---- from a value tree (request arguments; saved motor reports, read as a value first) ----

Result<engine::Config> read_engine_config_json(const json::Value& v);
Result<Case> read_case_json(const json::Value& v);
Result<Outcome> read_outcome_json(const json::Value& v);

// ---- writers: the value form, and compact text of the motor settings into any sink ----

json::Value write_engine_config_json(const engine::Config& c);
json::Value write_case_json(const Case& c);
json::Value write_outcome_json(const Outcome& o);
template <class Sink> void write_engine_config_json(Sink& s, const engine::Config& c) {
  records::write_compact(s, c);
}

}  // namespace kv
