// The DBC reader: the text of one DBC file into a Db for one CAN channel. Understood: version,
// new-symbol and bit-timing sections (skipped), BU_, BO_, SG_ (simple and extended multiplexing),
// SG_MUL_VAL_, VAL_, CM_, BA_DEF_, BA_DEF_DEF_, BA_ and SIG_VALTYPE_. Every other statement becomes
// a warning "L<line>  <first 100 characters>". The pseudo-message VECTOR__INDEPENDENT_SIG_MSG
// (identifier 3221225472, or 1073741824 as some editors write it) that DBC editors use for
// signals not yet placed in a frame is left out, together with its signals and the statements
// about them, with one warning. A BU_ statement without names may list them on the indented
// lines that follow. Failures name the line ("DBC 第 {} 行" as the outer message); nothing
// partial is returned. Stateless; the
// patterns are compiled once per process.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "records/db.h"

namespace kv::dbc {

// Callers: the `dbc` request (its channel), the project reader (each stored source's channel),
// `relocate_db` (1), the database comparison (the compared channel), the demos and the motor
// report check (1). The text must already be valid UTF-8.
Result<Db> read_dbc(std::string_view text, uint16_t channel);

}  // namespace kv::dbc
