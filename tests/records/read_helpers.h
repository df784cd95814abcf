// Reads one document over both sources and renders the outcome as one comparable line:
// "OK <compact text>" or "ERR <error text>".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"
#include "records/fields.h"

namespace kv::records::testing {

template <class T, class K = Codec<T>>
std::string via_tree(std::string_view doc) {
  auto v = json::parse(doc);
  if (!v) return "PARSE " + v.error().joined();
  auto r = read_json<T, K>(*v);
  if (!r) return "ERR " + r.error().joined();
  return "OK " + to_compact<T, K>(*r);
}

template <class T, class K = Codec<T>>
std::string via_text(std::string_view doc) {
  auto r = read_document<T, K>(doc);
  if (!r) return "ERR " + r.error().joined();
  return "OK " + to_compact<T, K>(*r);
}

// The outcome of a read without its value, in the same line form: "OK" or "ERR <error text>".
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? std::string("OK") : "ERR " + r.error().joined();
}

inline std::string strip_position(std::string s) {
  auto at = s.rfind(" at line ");
  if (at != std::string::npos && s.find(" column ", at) != std::string::npos) s.erase(at);
  return s;
}

// One row: the document, the outcome over a value tree ("" to skip it, "~" for the text outcome
// without its position suffix), and the outcome over text.
struct Row {
  std::string_view doc;
  std::string_view tree;
  std::string_view text;
};

template <class T, class K = Codec<T>>
void check_rows(std::initializer_list<Row> rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.doc));
    if (!r.tree.empty()) {
      EXPECT_EQ((via_tree<T, K>(r.doc)), r.tree == "~" ? strip_position(std::string(r.text)) : std::string(r.tree));
    }
    EXPECT_EQ((via_text<T, K>(r.doc)), r.text);
  }
}

}  // namespace kv::records::testing
