// The DBC writer: the messages of one channel of a Db as the text of one DBC file, byte for byte
// as the reader reads it back. It validates the whole database first and writes no file itself:
// `save_dbc` hands the text to the atomic file writer; `report` and `save_suite` embed it.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "records/db.h"

namespace kv::dbc {

// The DBC text of `channel`: the validation's error unchanged, "通道无定义" when the channel has
// no message, "报文或节点名称非法" when a node name would not read back as one name.
Result<std::string> write_dbc(const Db& db, uint16_t channel);

}  // namespace kv::dbc
