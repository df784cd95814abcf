// Regular expressions over UTF-8 text, backed by PCRE2: Unicode classes (\d \w \s \b are Unicode),
// "$" only at the very end, JIT where the platform has it, and a match limit so that no input can
// make a match run away. A Regex is compiled once (keep it in a function-local static) and is then
// read-only, so one object serves every thread.
//
// A match that ends at a limit is a failure, never "no match": a caller that took it for one would
// misread the text (or lose the rest of it in find_all) without a word.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kv {

// The failure of a match that hit the match, depth or heap limit.
inline constexpr std::string_view kRegexLimit = "正则匹配超出上限";
// Any other failure of the matcher (invalid UTF-8 among them) reads "正则匹配失败 · <PCRE2 text>".

class Regex {
 public:
  // Compiles `pattern`. Patterns are literals of this program, never user input: one that does not
  // compile is our own fault, and every match with it fails as an internal error naming the
  // pattern and PCRE2's message.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Group texts of one match: groups[0] is the whole match; an unset group is std::nullopt.
  struct Match {
    std::vector<std::optional<std::string_view>> groups;
    size_t begin = 0;  // byte offsets of the whole match in the subject
    size_t end = 0;
    std::string_view group(size_t i) const {
      return i < groups.size() && groups[i] ? *groups[i] : std::string_view();
    }
    bool has(size_t i) const { return i < groups.size() && groups[i].has_value(); }
  };

  // First match at or after byte `from`; nothing when there is none (or `from` lies beyond the
  // subject). A limit hit, a subject that is not valid UTF-8 or any other matcher error fails.
  Result<std::optional<Match>> search(std::string_view subject, size_t from = 0) const {
    return search(subject, from, true);
  }
  // Every non-overlapping match from the start, in order; fails as search does, on any match.
  Result<std::vector<Match>> find_all(std::string_view subject) const;
  Result<bool> matches(std::string_view subject) const;

 private:
  // `check_utf` false: the subject was already found valid (find_all checks it once, not per
  // match, so a long line with many matches stays linear).
  Result<std::optional<Match>> search(std::string_view subject, size_t from, bool check_utf) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv
