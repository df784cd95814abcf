#include "json/string_sink.h"

#include <algorithm>

#include "json/writer.h"

namespace kv::json {

StringValueSink::StringValueSink(ByteSink& target) : target_(target) {
  target_.put('"');
  take_failure();
}

void StringValueSink::write(std::string_view bytes) {
  if (failed()) return;
  written_ += bytes.size();
  if (!held_.empty()) {
    // Complete the held sequence from the new bytes; a few more than it can need are enough.
    const size_t before = held_.size();
    const size_t take = std::min<size_t>(bytes.size(), 8);
    held_.append(bytes.substr(0, take));
    const size_t used = write_string_part(target_, held_, false);
    if (used < before) {
      held_.erase(0, used);  // the piece was too short to decide: everything is held
      return take_failure();
    }
    held_.clear();
    bytes.remove_prefix(used - before);
  }
  const size_t used = write_string_part(target_, bytes, false);
  held_.assign(bytes.substr(used));
  take_failure();
}

void StringValueSink::seek(uint64_t) { set_failure(Error("文本不能重新定位")); }

Result<void> StringValueSink::finish() {
  if (!failed()) {
    write_string_part(target_, held_, true);
    held_.clear();
    target_.put('"');
    take_failure();
  }
  return status();
}

void StringValueSink::take_failure() {
  if (auto s = target_.status(); !s) set_failure(s.error());
}

}  // namespace kv::json
