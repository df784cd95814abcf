#include "formats/line_reader.h"

namespace kv::formats {

Error LineReader::overlong(Error e) const {
  // An over-long line is the line's fault; a read failure is passed on as it is.
  if (rules_.overlong_in_context && e.root() == kLineTooLong)
    e.context(rules_.context(name_, line_no_ + 1));
  return e;
}

Error LineReader::in_context(LineFailure f) const {
  if (f.in_line_context) f.error.context(rules_.context(name_, line_no_));
  return std::move(f.error);
}

}  // namespace kv::formats
