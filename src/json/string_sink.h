// A JSON string value written in pieces: the text a writer produces into this sink goes into the
// target sink escaped as it comes, so that a large text (a log embedded in a project file) is
// never held whole. The text is escaped in blocks of 64 KiB (one writer call per line would cost
// more than the escaping). The bytes are those of write_string on the whole text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/sink.h"

namespace kv::json {

class StringValueSink final : public ByteSink {
 public:
  // Writes the opening quote.
  explicit StringValueSink(ByteSink& target);
  void write(std::string_view bytes) override;
  // The text cannot be repositioned: a seek fails the sink.
  void seek(uint64_t pos) override;
  uint64_t position() const override { return written_; }
  uint64_t end() const override { return written_; }
  void flush() override {}
  // Writes what is held back and the closing quote; the target's status.
  Result<void> finish();

 private:
  static constexpr size_t kBlock = 64 << 10;
  void drain(bool last);
  void take_failure();
  ByteSink& target_;
  std::string pending_;  // bytes not yet escaped
  uint64_t written_ = 0;
};

}  // namespace kv::json
