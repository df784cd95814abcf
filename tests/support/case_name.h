// Readable names for parameterised cases: GoogleTest accepts only letters, digits and '_', so a
// case's own description is folded to that alphabet ("load: bench channel" ->
// "load_bench_channel").
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kv::test {

inline std::string case_name(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (word) out += static_cast<char>(c);
    else if (!out.empty() && out.back() != '_') out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "case" : out;
}

// The name generator for a case type whose field `what` describes it.
struct NameFromWhat {
  template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return case_name(info.param.what);
  }
};

}  // namespace kv::test
