// Tokens into the compiled tree. Nesting is counted while parsing (blocks, parentheses, operands
// of operators, arguments, literals' elements, each `.`/`[]` step) and refused beyond the limit
// before the parser descends further, so neither the parser nor the interpreter recurses
// without bound. Names are resolved here: variables to frame slots, calls to their function.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "core/error.h"
#include "script/program.h"

namespace kv::script {

Result<std::shared_ptr<const Program>> parse_program(std::string_view source,
                                                     std::span<const HostFunction> hosts);

}  // namespace kv::script
