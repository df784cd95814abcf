/*
 * Converts error-frame records to and from their JSON array text. Reading goes through the
 * ErrorFrameKind tuple while writing emits the punctuation by hand, so both must keep the same
 * element order.
 */
#include "records/error_frame.h"

#include "records/frame_forms.h"

namespace kv {

namespace {
using ErrorFrameKind = records::Tuple<records::Record<Key>, records::Enum<Dir>, records::Bool,
                                      records::Bool, records::Bytes>;
}

Result<ErrorFrameRecord> read_frame_array(std::string_view decoded_bytes) {
  // The extra parentheses keep the template argument's comma from splitting the macro argument.
  auto t =
      KV_TRY((records::read_document<ErrorFrameKind::value_type, ErrorFrameKind>(decoded_bytes)));
  return ErrorFrameRecord{std::get<0>(t), std::get<1>(t), std::get<2>(t), std::get<3>(t),
                          std::move(std::get<4>(t))};
}

std::string write_frame_array(const Key& key, Dir dir, bool fd, bool brs,
                              std::span<const uint8_t> data) {
  std::string out;
  // A byte needs at most three digits and a comma, hence four per byte: 8 bytes reserve 96.
  out.reserve(64 + data.size() * 4);
  json::StringSink s{out};
  s.put('[');
  records::write_compact(s, key);
  s.put(',');
  records::write_compact(s, dir);
  s.write(fd ? ",true" : ",false");
  // The trailing comma leads into the payload array, which is still written as [] when data is
  // empty.
  s.write(brs ? ",true," : ",false,");
  s.put('[');
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) s.put(',');
    json::write_uint(s, data[i]);
  }
  s.write("]]");
  return out;
}

}  // namespace kv
