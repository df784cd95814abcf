#include "db/regex.h"

#include <fmt/format.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

namespace kv {

namespace {
// Generous for line-sized subjects, small enough that a pathological one ends quickly.
constexpr uint32_t kMatchLimit = 1'000'000;

Error match_error(int rc) {
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
    return Error(std::string(kRegexLimit));
  PCRE2_UCHAR msg[256];
  if (pcre2_get_error_message(rc, msg, sizeof msg) < 0)
    return Error(fmt::format("正则匹配失败 · {}", rc));
  return Error(fmt::format("正则匹配失败 · {}", reinterpret_cast<const char*>(msg)));
}
}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* mctx = nullptr;
  uint32_t groups = 0;
  std::string compile_error;  // set when the pattern did not compile
};

Regex::Regex(std::string_view pattern) : impl_(std::make_unique<Impl>()) {
  int err = 0;
  PCRE2_SIZE off = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err, &off, nullptr);
  if (!impl_->code) {
    // Our own pattern is broken: every match then fails as an internal error, and the rest of
    // the program goes on.
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    impl_->compile_error = fmt::format("regex {}: {} at {}", pattern,
                                       reinterpret_cast<const char*>(msg), static_cast<size_t>(off));
    return;
  }
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter on failure
  impl_->mctx = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(impl_->mctx, kMatchLimit);
  pcre2_set_depth_limit(impl_->mctx, kMatchLimit);
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &impl_->groups);
}

Regex::~Regex() {
  if (impl_) {
    pcre2_match_context_free(impl_->mctx);
    pcre2_code_free(impl_->code);
  }
}

Result<std::optional<Regex::Match>> Regex::search(std::string_view subject, size_t from,
                                                  bool check_utf) const {
  if (!impl_->code) return fail(Error::internal(impl_->compile_error));
  if (from > subject.size()) return std::nullopt;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (!md) return std::unexpected(match_error(PCRE2_ERROR_NOMEMORY));
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                       from, check_utf ? 0 : PCRE2_NO_UTF_CHECK, md, impl_->mctx);
  std::optional<Match> out;
  if (rc >= 0) {
    // 0 would mean that the match data was too small for the groups set; it holds them all.
    uint32_t set = rc == 0 ? pcre2_get_ovector_count(md) : static_cast<uint32_t>(rc);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    Match m;
    m.groups.resize(impl_->groups + 1);
    for (uint32_t i = 0; i <= impl_->groups && i < set; ++i) {
      if (ov[2 * i] == PCRE2_UNSET) continue;
      m.groups[i] = subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
    }
    m.begin = ov[0];
    m.end = ov[1];
    out = std::move(m);
  }
  pcre2_match_data_free(md);
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) return std::unexpected(match_error(rc));
  return out;
}

Result<std::vector<Regex::Match>> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  size_t from = 0;
  bool first = true;
  while (from <= subject.size()) {
    auto m = KV_TRY(search(subject, from, first));
    first = false;
    if (!m) break;
    size_t next = m->end;
    if (m->end == m->begin) {
      // An empty match: step over one whole UTF-8 character.
      next = m->end + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80)
        ++next;
    }
    out.push_back(std::move(*m));
    from = next;
  }
  return out;
}

Result<bool> Regex::matches(std::string_view subject) const {
  return KV_TRY(search(subject)).has_value();
}

}  // namespace kv
