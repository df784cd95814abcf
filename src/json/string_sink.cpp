#include "json/string_sink.h"

#include "json/writer.h"

namespace kv::json {

StringValueSink::StringValueSink(ByteSink& target) : target_(target) {
  target_.put('"');
  take_failure();
  pending_.reserve(kBlock + 256);
}

void StringValueSink::write(std::string_view bytes) {
  if (failed()) return;
  written_ += bytes.size();
  pending_.append(bytes);
  if (pending_.size() >= kBlock) drain(false);
}

void StringValueSink::seek(uint64_t) { set_failure(Error("文本不能重新定位")); }

Result<void> StringValueSink::finish() {
  if (!failed()) {
    drain(true);
    target_.put('"');
    take_failure();
  }
  return status();
}

void StringValueSink::drain(bool last) {
  // What is left is the start of a UTF-8 sequence that may go on in the next bytes.
  pending_.erase(0, write_string_part(target_, pending_, last));
  take_failure();
}

void StringValueSink::take_failure() {
  if (auto s = target_.status(); !s) set_failure(s.error());
}

}  // namespace kv::json
