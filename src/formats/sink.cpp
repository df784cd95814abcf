#include "formats/sink.h"

#include <cstring>

namespace kv::formats {

void MemorySink::write(std::string_view bytes) {
  if (failed()) return;
  if (pos_ >= out_.size()) {  // at the end (or the text was cut behind the sink's back)
    pos_ = out_.size();
    out_.append(bytes);
  } else {
    size_t over = std::min(bytes.size(), out_.size() - pos_);
    std::memcpy(out_.data() + pos_, bytes.data(), over);
    out_.append(bytes.substr(over));
  }
  pos_ += bytes.size();
}

void MemorySink::seek(uint64_t pos) {
  if (failed()) return;
  if (pos > out_.size()) out_.resize(pos, '\0');
  pos_ = pos;
}

}  // namespace kv::formats
