/*
 * Looks up a stored file by exact path, inflates it and names its content type from the extension.
 */
#include "shell/assets.h"

#include <zlib.h>

#include <fmt/format.h>

namespace kv::shell {

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  for (const auto& a : assets)
    if (a.path == path) return &a;
  return nullptr;
}

Result<std::string> inflate_asset(const Asset& asset) {
  std::string out(asset.size, '\0');
  // Going in, len is the room in out; uncompress sets it to the bytes written.
  uLongf len = static_cast<uLongf>(asset.size);
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &len, asset.deflated.data(),
                      static_cast<uLong>(asset.deflated.size()));
  // A stream shorter than declared still returns Z_OK, so the length is compared as well.
  if (rc != Z_OK || len != asset.size) return fail(fmt::format("前端文件已损坏 · {}", asset.path));
  return out;
}

std::string_view mime_type(std::string_view path) {
  // Matching is case-sensitive: "a.HTML" gets the fallback type.
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

}  // namespace kv::shell
