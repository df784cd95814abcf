// The records of a signal database: signals and their multiplexing, comments and attributes,
// messages and the workspace database. Plain values; encoding, validation and DBC text live in
// the signal database library.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/frame.h"

namespace kv {

// Comment and attribute values of one database object (network, node, message or signal).
struct Props {
  std::string comment;
  std::map<std::string, std::string> values;  // attribute name -> value text

  friend bool operator==(const Props&, const Props&) = default;
};

// One attribute definition ("BA_DEF_" with its "BA_DEF_DEF_").
struct Definition {
  std::string scope;                    // "" network, "BU_", "BO_", "SG_"
  std::string kind;                     // "INT", "HEX", "FLOAT", "STRING", "ENUM"
  std::vector<std::string> args;        // range bounds or enumeration labels
  std::optional<std::string> default_;  // JSON key "default"

  friend bool operator==(const Definition&, const Definition&) = default;
};

// Attribute definitions and the network and node attributes of one channel.
struct Catalog {
  std::map<std::string, Definition> definitions;
  Props network;
  std::map<std::string, Props> nodes;

  friend bool operator==(const Catalog&, const Catalog&) = default;
};

// The multiplexing condition of a signal: present while `parent`'s raw value lies in a range.
struct Mux {
  std::string parent;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // inclusive [low, high]

  friend bool operator==(const Mux&, const Mux&) = default;
};

// One signal of a message.
struct Signal {
  Props props;
  uint8_t float_type = 0;  // 0 integer, 1 float32, 2 float64
  bool selector = false;   // a multiplexor switch
  std::optional<Mux> mux;
  std::string name;
  uint16_t start = 0;
  uint8_t bits = 0;
  bool little = false;
  bool signed_ = false;  // JSON key "signed"
  double factor = 1.0;
  double offset = 0.0;
  std::optional<double> min;
  std::optional<double> max;
  std::string unit;
  std::map<int64_t, std::string> labels;
  std::string receiver;
  bool tentative = false;

  friend bool operator==(const Signal&, const Signal&) = default;
};

// One CAN message of a database.
struct Message {
  Props props;
  Key key;
  std::string name;
  uint64_t len = 0;
  std::string sender;
  std::vector<Signal> fields;

  friend bool operator==(const Message&, const Message&) = default;
};

// The workspace database: every channel's messages, catalogs and nodes, and the DBC files it
// was loaded from.
struct Db {
  std::map<uint16_t, Catalog> catalogs;
  std::vector<Message> messages;
  std::vector<std::string> nodes;
  std::map<uint16_t, std::vector<std::string>> channel_nodes;
  std::vector<std::string> warnings;
  std::vector<std::string> files;
  std::map<uint16_t, std::vector<std::string>> bindings;

  friend bool operator==(const Db&, const Db&) = default;
};

}  // namespace kv
