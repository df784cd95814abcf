// The front-end files stored in the program: each one zlib-compressed at build time and
// inflated when the web view asks for it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kv::shell {

struct Asset {
  std::string_view path;                    // "index.html", "assets/app.js"
  std::span<const unsigned char> deflated;  // zlib stream
  size_t size = 0;                          // inflated size
};

// The files built from ui/ (generated at build time).
std::span<const Asset> embedded_assets();

const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

// The file's bytes; fails when the stored stream is damaged or its size differs.
Result<std::string> inflate_asset(const Asset& asset);

// The content type served for a path, by its extension.
std::string_view mime_type(std::string_view path);

}  // namespace kv::shell
