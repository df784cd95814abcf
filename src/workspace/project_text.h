// The project file read member by member straight from its text, so that opening a project never
// builds a value tree of the whole file: the embedded logs, the database, the marks and the asset
// list go from the text into their records, and only the members kept as JSON (the `ui` snapshot,
// the loose keys of version 1) become trees.
//
// Opening reads the file once through (the size bound checked while reading): the whole document's
// syntax is checked, and for each top-level member the reader notes where its value begins. A
// member given twice counts once, at its last place, as a value tree keeps it. Each member is then
// read where it stands, in whatever order the caller's checks ask for, with the positions and the
// nesting limit of reading the document whole. A root that is no object has no members. The
// values built as trees, by value() and object_of() or by the record readers for their JSON
// fields, share one budget (kTreeValueLimit).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "json/reader.h"
#include "json/value.h"

namespace kv::workspace {

// The largest project file read: room for bundles of ten-million-frame logs (one of a million
// frames takes about 49 MB); the text of a larger one.
inline constexpr uint64_t kProjectFileLimit = 1ull << 30;
inline constexpr std::string_view kProjectTooLarge = "工程文件超过 1 GiB";
// The values that the members kept as JSON trees may hold together (the `ui` snapshot, the stored
// views of the project logs, the loose keys of version 1): a tree costs up to a hundred bytes per
// value, so the bound keeps a file of small numbers from filling memory. A real snapshot holds a
// few thousand.
inline constexpr uint64_t kTreeValueLimit = 2'000'000;
inline constexpr std::string_view kSettingsTooLarge = "工程设置超过 200 万个值";

class ProjectText {
 public:
  // Opens and checks the file; `keys` are the members whose place is noted (others are skipped).
  // Texts: "{path} · {cause}" for the file's failures, "工程文件超过 1 GiB" for a file beyond
  // `limit` bytes, the JSON reader's; later "工程设置超过 200 万个值" once the trees built reach
  // `values`.
  static Result<ProjectText> read(const std::string& path, std::span<const std::string_view> keys,
                                  uint64_t limit = kProjectFileLimit,
                                  uint64_t values = kTreeValueLimit);

  // The first byte of the member's value ('{', '[', '"', a digit, ...), or -1 when it is absent.
  int first(std::string_view key) const;
  // The reader standing at the member's value (which must be present), for a record reader.
  Result<json::Reader<json::FileSource>*> at(std::string_view key);
  // The member as a value tree; null when absent.
  Result<json::Value> value(std::string_view key);
  // The member's text when it is a string; none when absent or of another kind.
  Result<std::optional<std::string>> text(std::string_view key);
  // The member's text in pieces (json::Reader::parse_string_pieces) when it is a string: false,
  // and nothing handed on, when absent or of another kind.
  template <class Handle>
  Result<bool> text_pieces(std::string_view key, size_t size, Handle&& handle) {
    if (first(key) != '"') return false;
    json::Reader<json::FileSource>* r = KV_TRY(at(key));
    KV_CHECK(r->parse_string_pieces(size, std::forward<Handle>(handle)));
    return true;
  }
  // The member when it is a non-negative integer; none when absent or anything else.
  Result<std::optional<uint64_t>> unsigned_integer(std::string_view key);
  // An object of the listed members that are present, each as a value tree.
  Result<json::Value> object_of(std::span<const std::string_view> keys);

 private:
  struct Place {
    uint64_t offset = 0;
    json::Position before;
    int first = -1;
  };
  explicit ProjectText(json::Reader<json::FileSource> reader) : reader_(std::move(reader)) {}
  json::Reader<json::FileSource> reader_;
  std::map<std::string, Place, std::less<>> places_;
};

}  // namespace kv::workspace
