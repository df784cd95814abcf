#include "json/writer.h"

#include "json/reader.h"

namespace kv::json {

template void write_compact<StringSink>(StringSink&, const Value&);
template void write_string<StringSink>(StringSink&, std::string_view);

std::string to_compact(const Value& v) {
  std::string out;
  StringSink sink{out};
  write_compact(sink, v);
  return out;
}

namespace {

void pretty(std::string& out, const Value& v, size_t depth) {
  StringSink sink{out};
  auto indent = [&](size_t d) {
    out.push_back('\n');
    out.append(2 * d, ' ');
  };
  switch (v.kind()) {
    case Kind::Array: {
      const auto& a = v.as_array();
      if (a.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : a) {
        if (!first) out.push_back(',');
        first = false;
        indent(depth + 1);
        pretty(out, e, depth + 1);
      }
      indent(depth);
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      const auto& o = v.as_object();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : o) {
        if (!first) out.push_back(',');
        first = false;
        indent(depth + 1);
        write_string(sink, k);
        out += ": ";
        pretty(out, e, depth + 1);
      }
      indent(depth);
      out.push_back('}');
      return;
    }
    case Kind::Raw: {
      // Laid out as the tree it stands for: the text was written from one.
      if (auto tree = parse(v.raw_text())) return pretty(out, *tree, depth);
      write_compact(sink, v);
      return;
    }
    default: write_compact(sink, v); return;
  }
}

}  // namespace

std::string to_pretty(const Value& v) {
  std::string out;
  pretty(out, v, 0);
  return out;
}

}  // namespace kv::json
