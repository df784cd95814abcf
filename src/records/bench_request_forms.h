// The JSON forms of what the user interface asks of the hardware bench (device channels, a J1939
// transmission, a replay run, a UDS request with its link settings), and the bench's written
// forms of a device channel, a link, a J1939 identifier and the replay progress.
//
// The readers check JSON shapes and widths only; the bench applies the ranges when it acts.
//
//   devices::Config [driver, endpoint, channel, silent, fd, rate, data_rate(, serial_rate)]
//   DiagRequest     {"tx": key, "rx": key, "data": [..], "timeout_ms": n, <Link keys>...}
//                   object only; the Link keys share the object and are read last
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "records/bench_request.h"
#include "records/fields.h"
#include "records/frame_forms.h"

namespace kv::records {

template <> struct Fields<devices::Config> {
  static constexpr std::string_view name = "Config";
  static inline const auto list = std::tuple{
      required<&devices::Config::driver>("driver"),
      required<&devices::Config::endpoint>("endpoint"),
      required<&devices::Config::channel>("channel"),
      required<&devices::Config::silent>("silent"),
      required<&devices::Config::fd>("fd"),
      required<&devices::Config::rate>("rate"),
      required<&devices::Config::data_rate>("data_rate"),
      defaulted<&devices::Config::serial_rate>("serial_rate", 115200u),
  };
};

// The array form lists the values as the record does: the data first.
template <> struct Fields<j1939::Config> {
  static constexpr std::string_view name = "Config";
  static inline const auto list = std::tuple{
      required<&j1939::Config::data>("data"),
      required<&j1939::Config::channel>("channel"),
      required<&j1939::Config::pgn>("pgn"),
      required<&j1939::Config::source>("source"),
      required<&j1939::Config::destination>("destination"),
      required<&j1939::Config::priority>("priority"),
  };
};

template <> struct Fields<j1939::Id> {
  static constexpr std::string_view name = "Id";
  static inline const auto list = std::tuple{
      required<&j1939::Id::pgn>("pgn"),
      required<&j1939::Id::priority>("priority"),
      required<&j1939::Id::source>("source"),
      required<&j1939::Id::destination>("destination"),
  };
};

template <> struct Fields<replay::Item> {
  static constexpr std::string_view name = "Item";
  static inline const auto list = std::tuple{
      required<&replay::Item::path>("path"),
      required<&replay::Item::repeats>("repeats"),
      defaulted<&replay::Item::ids>("ids"),
      defaulted<&replay::Item::channels>("channels"),
      defaulted<&replay::Item::tx_only>("tx_only", false),
  };
};

template <> struct Fields<replay::Config> {
  static constexpr std::string_view name = "Config";
  static inline const auto list = std::tuple{
      required<&replay::Config::items>("items"),
      required<&replay::Config::cycles>("cycles"),
      required<&replay::Config::speed>("speed"),
      optional<&replay::Config::interval_us>("interval_us"),
      required<&replay::Config::gap_us>("gap_us"),
      defaulted<&replay::Config::tolerance_us>("tolerance_us", uint64_t{0}),
  };
};

template <> struct Fields<replay::Stats> {
  static constexpr std::string_view name = "Stats";
  static inline const auto list = std::tuple{
      required<&replay::Stats::active>("active"),
      required<&replay::Stats::sent>("sent"),
      required<&replay::Stats::total>("total"),
      required<&replay::Stats::item>("item"),
      required<&replay::Stats::cycle>("cycle"),
      required<&replay::Stats::late_us>("late_us"),
      required<&replay::Stats::tolerance_us>("tolerance_us"),
      required<&replay::Stats::shifted_us>("shifted_us"),
      required<&replay::Stats::resyncs>("resyncs"),
      required<&replay::Stats::max_error_us>("max_error_us"),
      required<&replay::Stats::mean_error_us>("mean_error_us"),
      required<&replay::Stats::error>("error"),
  };
};

// Every link key may be left out.
template <> struct Fields<Link> {
  static constexpr std::string_view name = "Link";
  static inline const auto list = std::tuple{
      defaulted<&Link::fd>("fd", false),
      defaulted<&Link::brs>("brs", false),
      defaulted<&Link::tx_dl>("tx_dl", uint64_t{8}),
      defaulted<&Link::fixed_dl>("fixed_dl", false),
      defaulted<&Link::block_size>("block_size", uint8_t{0}),
      defaulted<&Link::stmin_us>("stmin_us", uint32_t{1000}),
      defaulted<&Link::padding>("padding", uint8_t{0}),
  };
};

}  // namespace kv::records

namespace kv {

// ---- from a value tree (request arguments): an object by key or an array by position ----

// The `channels` list of a connect request: a JSON array of device channels.
Result<std::vector<devices::Config>> read_device_config_list(const json::Value& v);
Result<j1939::Config> read_j1939_config_json(const json::Value& v);
Result<replay::Config> read_bench_config_json(const json::Value& v);

// The request keys "tx", "rx", "data" and "timeout_ms" are read as met (ascending key order);
// every other key is set aside. Then the first missing request key fails, and only then is the
// Link read from the keys set aside, so a bad link value never hides a missing request key.
// Object only: anything else is the invalid-type error expecting "struct Config".
Result<DiagRequest> read_diagnostics_config_json(const json::Value& v);

// The key matcher of a DiagRequest object: 0 "tx", 1 "rx", 2 "data", 3 "timeout_ms"; none for
// a key that is kept for the Link.
std::optional<size_t> transport_key_id(std::string_view key);

// ---- writers: the value form ----

json::Value write_device_config_json(const devices::Config& c);
json::Value write_diagnostics_config_json(const Link& l);
json::Value write_j1939_id_json(const j1939::Id& id);
json::Value write_cycle_stats_json(const replay::Stats& s);

}  // namespace kv
