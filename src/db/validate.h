// Whole-database consistency: every path that takes in or puts out a Db runs validate_db (the DBC
// reader and writer, the workspace merge, the comparison, the project loader and saver, the
// `properties` handler, the re-check of saved runs). Pure functions; the first failure wins.
#pragma once

#include <vector>

#include "core/error.h"
#include "records/db.h"

namespace kv::validate {

// Catalogs (definitions, network and node bags) in channel order, then every message: its own
// rules, its attribute bags, and unique keys and (channel, name) pairs.
Result<void> validate_db(const Db& db);
// One message: channel, identifier, length, names, each signal, multiplexing and bit overlaps.
Result<void> check_message(const Message& message);
// The multiplex chain of `signal` (its own condition first), checked link by link.
Result<std::vector<const Mux*>> check_mux(const Message& message, const Signal& signal);

// The node list of a channel: its `channel_nodes` entry when there is one, else `nodes`.
const std::vector<std::string>& channel_node_list(const Db& db, uint16_t channel);

}  // namespace kv::validate
