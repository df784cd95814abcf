// Number text of the DBC writer and the frame CSV.
#pragma once

#include <string>

namespace kv::db_text {

// The shortest decimal text that reads back to the same double, in plain positional notation:
// no exponent, no point for integral values, "-" only for negatives ("-0" for negative zero).
// 1 -> "1", 0.01 -> "0.01", 1e-7 -> "0.0000001", 1e21 -> "1000000000000000000000".
std::string plain_number(double v);

}  // namespace kv::db_text
